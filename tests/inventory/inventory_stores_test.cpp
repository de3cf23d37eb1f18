// The tables other parts keep in the inventory file: schedule entries and the router's slots.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "inventory.h"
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

}  // namespace
