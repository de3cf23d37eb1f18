// The tables other parts keep in the inventory file: schedule entries, the router's slots, receiver locks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "inventory.h"
#include "receiver_lock_store.h"
#include "router_slot_store.h"
#include "schedule_store.h"

namespace {

namespace fs = std::filesystem;

class InventoryStoresTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("corvane-inventory-stores-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        path_ = (dir_ / "inventory.sqlite").string();
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::unique_ptr<Inventory> Open() { return Inventory::Open(path_); }

    fs::path dir_;
    std::string path_;
};

TEST_F(InventoryStoresTest, ScheduleEntriesOutliveTheConnection) {
    {
        auto inventory = Open();
        EXPECT_TRUE(AddSchedule(*inventory, {"morning", "0 6 * * *", "Menu", true, 1000, ""}));
        EXPECT_TRUE(AddSchedule(*inventory, {"evening", "sunset -30min", "Sports", true, 1000, ""}));
        // A taken name changes nothing.
        EXPECT_FALSE(AddSchedule(*inventory, {"morning", "0 7 * * *", "Other", false, 5, ""}));
        EXPECT_TRUE(SetScheduleEnabled(*inventory, "evening", false));
        EXPECT_TRUE(RecordScheduleRun(*inventory, "morning", 5000, "ran: 3 routed"));
        // A late record of an older run never moves the mark back.
        EXPECT_TRUE(RecordScheduleRun(*inventory, "morning", 4000, "missed"));
        EXPECT_FALSE(RecordScheduleRun(*inventory, "gone", 4000, "ran"));
        EXPECT_FALSE(SetScheduleEnabled(*inventory, "gone", true));
    }
    auto inventory = Open();
    const std::vector<ScheduleEntry> entries = LoadSchedules(*inventory);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "evening");
    EXPECT_FALSE(entries[0].enabled);
    EXPECT_EQ(entries[1].when, "0 6 * * *");
    EXPECT_EQ(entries[1].preset, "Menu");
    EXPECT_EQ(entries[1].handledUntil, 5000);
    EXPECT_EQ(entries[1].lastOutcome, "missed");
    EXPECT_TRUE(DeleteSchedule(*inventory, "evening"));
    EXPECT_FALSE(DeleteSchedule(*inventory, "evening"));
    EXPECT_EQ(LoadSchedules(*inventory).size(), 1u);
}

TEST_F(InventoryStoresTest, RouterSlotsAreOnlyEverAdded) {
    auto inventory = Open();
    EXPECT_TRUE(LoadRouterSlots(*inventory, DeviceKind::Tx).empty());
    AppendRouterSlots(*inventory, DeviceKind::Tx, {"00000000000A", "00000000000B"}, 0);
    AppendRouterSlots(*inventory, DeviceKind::Rx, {"0000000000A1"}, 0);
    // A caller that read an old list cannot overwrite a slot another one gave.
    AppendRouterSlots(*inventory, DeviceKind::Tx, {"00000000000A", "00000000000C"}, 1);
    AppendRouterSlots(*inventory, DeviceKind::Tx, {"00000000000A", "00000000000B", "00000000000C"}, 2);
    inventory.reset();
    inventory = Open();
    EXPECT_EQ(LoadRouterSlots(*inventory, DeviceKind::Tx),
              (std::vector<std::string>{"00000000000A", "00000000000B", "00000000000C"}));
    EXPECT_EQ(LoadRouterSlots(*inventory, DeviceKind::Rx), (std::vector<std::string>{"0000000000A1"}));
}

TEST_F(InventoryStoresTest, AReceiverLockHasOneHolderAndOutlivesTheConnection) {
    {
        auto inventory = Open();
        EXPECT_EQ(TakeReceiverLock(*inventory, {"0000000000A1", "router:1:2", "router client 2", 100}).holder,
                  "router:1:2");
        // A second taker is told who holds it; nothing changes.
        const ReceiverLock held = TakeReceiverLock(*inventory, {"0000000000A1", "line-protocol", "line protocol", 200});
        EXPECT_EQ(held.holder, "router:1:2");
        EXPECT_EQ(held.owner, "router client 2");
        EXPECT_EQ(held.since, 100);
        TakeReceiverLock(*inventory, {"0000000000A2", "line-protocol", "line protocol", 300});
    }
    auto inventory = Open();
    const std::vector<ReceiverLock> locks = LoadReceiverLocks(*inventory);
    ASSERT_EQ(locks.size(), 2u);
    EXPECT_EQ(locks[0].owner, "router client 2");
    EXPECT_EQ(locks[1].mac, "0000000000A2");
    EXPECT_TRUE(ClearReceiverLock(*inventory, "0000000000A1"));
    EXPECT_FALSE(ClearReceiverLock(*inventory, "0000000000A1"));
    EXPECT_FALSE(LoadReceiverLock(*inventory, "0000000000A1"));
    EXPECT_EQ(LoadReceiverLock(*inventory, "0000000000A2")->holder, "line-protocol");
}

}  // namespace
