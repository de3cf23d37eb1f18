// The list Update: which commands, in which order, what is written back.
#include <gtest/gtest.h>

#include <cstring>

#include "base/services.h"
#include "jobs/routing_update.h"

namespace {

DeviceInfo Entry(uint8_t type, uint8_t macLast, const char* name, uint16_t group, uint16_t id) {
    DeviceInfo e{};
    std::memcpy(e.name, name, std::strlen(name));
    e.deviceType = type;
    const uint8_t mac[6] = {0x02, 0xC0, 0xA5, type == kDeviceTypeTx ? uint8_t{0x10} : uint8_t{0x20}, 0, macLast};
    std::memcpy(e.macAddress, mac, 6);
    e.groupId = group;
    e.deviceId = id;
    return e;
}

std::vector<std::string> Texts(const std::vector<RoutingCommand>& plan) {
    std::vector<std::string> texts;
    for (const auto& c : plan) texts.push_back(RoutingCommandText(c));
    return texts;
}

class RoutingUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        tx_ = {Entry(kDeviceTypeTx, 1, "TX-1", 1, 1), Entry(kDeviceTypeTx, 2, "TX-2", 2, 2)};
        rx_ = {Entry(kDeviceTypeRx, 3, "RX-1", 1, 1), Entry(kDeviceTypeRx, 4, "Caf\xC3\xA9", 2, 2)};
        txRows_ = {RoutingRowFor(tx_[0]), RoutingRowFor(tx_[1])};
        rxRows_ = {RoutingRowFor(rx_[0]), RoutingRowFor(rx_[1])};
    }
    std::vector<DeviceInfo> tx_, rx_;
    std::vector<RoutingRow> txRows_, rxRows_;
};

TEST_F(RoutingUpdate, UnchangedRowsSendNothingNonAsciiNamesIncluded) {
    EXPECT_TRUE(PlanRoutingUpdate(txRows_, rxRows_, tx_, rx_).empty());
}

TEST_F(RoutingUpdate, SendsOnlyDifferencesTxBeforeRxNameGroupIdInOrder) {
    rxRows_[1].groupId = "1";
    rxRows_[0].deviceId = "7";
    rxRows_[0].name = "Hall";
    txRows_[1].groupId = "5";
    EXPECT_EQ(Texts(PlanRoutingUpdate(txRows_, rxRows_, tx_, rx_)),
              (std::vector<std::string>{"IptvTxSetGroupId 02C0A5100002 5", "IptvRxSetDeviceName 02C0A5200003 \"Hall\"",
                                        "IptvRxSetDeviceId 02C0A5200003 7", "IptvRxSetGroupId 02C0A5200004 1"}));
}

TEST_F(RoutingUpdate, OnlyTheReceiversGroupChangesGivesExactlyOneCommand) {
    rxRows_[0].groupId = "2";
    const auto plan = PlanRoutingUpdate(txRows_, rxRows_, tx_, rx_);
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(RoutingCommandName(plan[0]), "IptvRxSetGroupId");
    EXPECT_EQ(plan[0].value, 2);
}

TEST_F(RoutingUpdate, CellTextsAreConvertedAsTheListsReadThem) {
    rxRows_[0].groupId = "70000";
    rxRows_[1].groupId = "x";     // not a number: reported, never sent as 0
    rxRows_[1].deviceId = " 02";  // differs as text, so it is sent, as 2
    EXPECT_EQ(Texts(PlanRoutingUpdate({}, rxRows_, tx_, rx_)),
              (std::vector<std::string>{"IptvRxSetGroupId 02C0A5200003 4464", "IptvRxSetDeviceId 02C0A5200004 2"}));
}

// A stored row without "name" or "chanel" (empty cells) leaves those fields alone instead of
// blanking the name and moving the receiver to group 0; a non-numeric id is reported and skipped.
TEST_F(RoutingUpdate, MissingCellsLeaveFieldsAloneAndNonNumericIdsAreReported) {
    struct Case {
        const char* what;
        RoutingRow row;
        std::vector<std::string> sent;
        std::vector<std::string> skipped;
    };
    const Case cases[] = {
        {"no name, no group", {"1", "", "", "02C0A5200003"}, {}, {}},
        {"nothing but the MAC", {"", "", "", "02C0A5200003"}, {}, {}},
        {"no name, group changed", {"1", "", "2", "02C0A5200003"}, {"IptvRxSetGroupId 02C0A5200003 2"}, {}},
        {"chanel=\"two\"",
         {"1", "RX-1", "two", "02C0A5200003"},
         {},
         {"RX 02C0A5200003: group id \"two\" is not a number; left as it is"}},
        {"id=\"3x\", group changed",
         {"3x", "RX-1", "5", "02C0A5200003"},
         {"IptvRxSetGroupId 02C0A5200003 5"},
         {"RX 02C0A5200003: device id \"3x\" is not a number; left as it is"}},
        // A name cell a file or a paste filled with line breaks or terminal codes: the one name rule.
        {"name with a line break, group changed",
         {"1", "X\r\nok", "5", "02C0A5200003"},
         {"IptvRxSetGroupId 02C0A5200003 5"},
         {"RX 02C0A5200003: name \"X\\r\\nok\" holds a control character; left as it is"}},
        {"id echoed escaped",
         {"\x1b[2J", "RX-1", "1", "02C0A5200003"},
         {},
         {"RX 02C0A5200003: device id \"\\x1B[2J\" is not a number; left as it is"}},
    };
    for (const Case& c : cases) {
        RoutingUpdateOptions options;
        options.dryRun = true;
        const RoutingUpdateReport report = RunRoutingUpdate({}, {c.row}, tx_, rx_, options);
        std::vector<RoutingCommand> commands;
        for (const auto& r : report.results) commands.push_back(r.command);
        EXPECT_EQ(Texts(commands), c.sent) << c.what;
        EXPECT_EQ(report.skipped, c.skipped) << c.what;
    }
}

TEST_F(RoutingUpdate, RowsWithoutDeviceAreSkippedAndEveryEntryOfAMacIsHandled) {
    RoutingRow stranger{"1", "ghost", "9", "0000000000FF"};
    rx_.push_back(rx_[0]);  // the same device filed twice
    rxRows_[0].groupId = "3";
    const auto plan = PlanRoutingUpdate({stranger}, {rxRows_[0], stranger}, tx_, rx_);
    ASSERT_EQ(plan.size(), 2u);
    EXPECT_EQ(plan[0].entryIndex, 0);
    EXPECT_EQ(plan[1].entryIndex, 2);
}

TEST_F(RoutingUpdate, LongNamesAreCutToWholeCharactersIn32Bytes) {
    txRows_[0].name = std::string(31, 'n') + "\xC3\xA9xyz";
    const auto plan = PlanRoutingUpdate(txRows_, {}, tx_, rx_);
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(NameFieldText(plan[0].name.data(), 32), std::string(31, 'n'));
}

TEST_F(RoutingUpdate, FailuresAreReportedLoggedAndNotWrittenBack) {
    rxRows_[0].groupId = "3";
    rxRows_[0].deviceId = "4";
    rxRows_[1].name = "Lounge";
    std::vector<std::string> lines;
    IptvSetLogSink([&](LogStream, std::string_view line) { lines.emplace_back(line); });
    std::vector<std::pair<int, DeviceInfo>> written;
    std::vector<std::pair<int, int>> progress;
    RoutingUpdateOptions options;
    options.sender = [](const RoutingCommand& c) { return c.field == RoutingField::GroupId ? -1 : 0; };
    options.writeBack = [&](bool isTx, int index, const DeviceInfo& e) {
        EXPECT_FALSE(isTx);
        written.emplace_back(index, e);
    };
    options.progress = [&](const RoutingCommandResult&, int sent, int failed) { progress.emplace_back(sent, failed); };
    const auto report = RunRoutingUpdate(txRows_, rxRows_, tx_, rx_, options);
    IptvSilenceLog();

    EXPECT_EQ(report.sent, 3);
    EXPECT_EQ(report.failed, 1);
    EXPECT_FALSE(report.results[0].ok);
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {3, 1}}));
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].first, 0);
    EXPECT_EQ(written[0].second.groupId, 1);  // the failed value stays old, to be tried again
    EXPECT_EQ(written[0].second.deviceId, 4);
    EXPECT_EQ(written[1].first, 1);
    EXPECT_EQ(NameFieldText(written[1].second.name, 32), "Lounge");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "IptvRxSetGroupId error!!!\n"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "new name len:6, name:Lounge \n"), 1);
}

TEST_F(RoutingUpdate, ALaterRowComparesWithWhatAnEarlierRowSet) {
    RoutingRow again = rxRows_[0];
    rxRows_[0].groupId = "5";
    again.groupId = "5";
    RoutingUpdateOptions options;
    int sent = 0;
    options.sender = [&](const RoutingCommand&) { return ++sent, 0; };
    options.writeBack = [](bool, int, const DeviceInfo&) {};
    EXPECT_EQ(RunRoutingUpdate({}, {rxRows_[0], again}, tx_, rx_, options).sent, 1);
    EXPECT_EQ(sent, 1);
}

}  // namespace
