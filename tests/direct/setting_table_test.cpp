// The device settings table against the reads and writes it describes: every key rests on a read
// the run makes and is written by the command it names, texts parse to the values show prints, and
// a write's accepted keys are what the inventory records.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_exchange.h"
#include "jobs/setting_table.h"

namespace {

const uint8_t kTarget[4] = {127, 0, 0, 10};
constexpr DirectFamily kFamilies[] = {DirectFamily::Tx, DirectFamily::Rx};

const char* KindName(DirectFamily family) { return family == DirectFamily::Tx ? "tx" : "rx"; }

// Answers every request with enough zero bytes for any reply position.
FakeDevice Accepting() {
    return [](const SeenRequest&) { return std::optional<Bytes>(Bytes(80, 0)); };
}

// A value of the row other than what a zeroed record holds, as a user would type it.
std::string OtherValue(const DeviceSetting& row) {
    switch (row.format) {
        case SettingFormat::Text: return "Hall";
        case SettingFormat::Switch: return "on";
        case SettingFormat::Address: return "10.1.2.3";
        case SettingFormat::Mac: return "02C0A5200004";
        case SettingFormat::Number: return "4";
        case SettingFormat::Listed:
        case SettingFormat::Choice:
            for (const SettingChoice& choice : row.choices)
                if (choice.value != 0) return choice.text;
    }
    return {};
}

TEST(SettingTable, EveryKeyRestsOnARead) {
    for (DirectFamily family : kFamilies) {
        // A device that answers nothing fails every read: the names the run reports are all its reads.
        FakeExchange silent([](const SeenRequest&) { return std::optional<Bytes>(); });
        const DeviceSettingsRecord record = ReadDeviceSettingsRecord(family, kTarget);
        EXPECT_FALSE(record.answered()) << KindName(family);
        EXPECT_EQ(record.failed.size(), SettingsReadCount(family)) << KindName(family);
        for (const DeviceSetting* row : SettingsOf(family)) {
            EXPECT_NE(std::find(record.failed.begin(), record.failed.end(), row->field), record.failed.end())
                << KindName(family) << " " << row->key << " rests on " << row->field;
            EXPECT_FALSE(record.value(*row)) << row->key;
        }
    }
    FakeExchange answering(Accepting());
    const DeviceSettingsRecord tx = ReadDeviceSettingsRecord(DirectFamily::Tx, kTarget);
    EXPECT_TRUE(tx.failed.empty());
    EXPECT_EQ(answering.requests().size(), SettingsReadCount(DirectFamily::Tx));
}

// Changing one key alone sends exactly the command the table names for it.
TEST(SettingTable, EveryWritableKeyIsSentByItsCommand) {
    for (DirectFamily family : kFamilies) {
        for (const DeviceSetting* row : SettingsOf(family)) {
            if (!row->writable()) continue;
            FakeExchange device(Accepting());
            const DeviceSettingsRecord have = ReadDeviceSettingsRecord(family, kTarget);
            std::string problem;
            const auto change = ParseSettingValue(*row, OtherValue(*row), problem);
            ASSERT_TRUE(change) << row->key << ": " << problem;
            const SettingChanges changed = WithChanges(have, {*change});
            ASSERT_EQ(changed.unread, nullptr);
            const SettingsWriteReport report = WriteDeviceSettingsRecord(kTarget, have, changed.wanted);
            EXPECT_EQ(report.sent, std::vector<std::string>{SettingCommandName(family, row->writeCommand)})
                << KindName(family) << " " << row->key;
            const std::vector<SettingEdit> edits = AcceptedSettingEdits(have, changed.wanted, report);
            ASSERT_EQ(edits.size(), 1u) << row->key;
            EXPECT_EQ(edits[0].setting, row);
            EXPECT_EQ(edits[0].newText, SettingValueText(*changed.wanted.value(*row)));
        }
    }
}

TEST(SettingTable, TextsParseToTheValuesShowPrints) {
    const struct {
        DirectFamily family;
        const char* key;
        const char* text;
        const char* shown;  // nullptr: refused
    } cases[] = {
        {DirectFamily::Tx, "name", "Lobby left", "Lobby left"},
        {DirectFamily::Rx, "dhcp", "YES", "on"},
        {DirectFamily::Rx, "dhcp", "sometimes", nullptr},
        {DirectFamily::Tx, "mask", "255.255.255.0", "255.255.255.0"},
        {DirectFamily::Tx, "gateway", "1.2.3", nullptr},
        {DirectFamily::Rx, "baud", "9600", "9600"},
        {DirectFamily::Rx, "baud", "1200", nullptr},
        {DirectFamily::Rx, "baud", "fast", nullptr},
        {DirectFamily::Tx, "group", "65535", "65535"},
        {DirectFamily::Tx, "group", "65536", nullptr},
        {DirectFamily::Rx, "mac", "02:c0:a5:20:00:04", "02C0A5200004"},
        {DirectFamily::Rx, "mac", "02C0A52000", nullptr},
        {DirectFamily::Tx, "streaming", "1", "multicast"},
        {DirectFamily::Tx, "streaming", "broadcast", nullptr},
        {DirectFamily::Tx, "bitrate-sd", "70000", nullptr},
        {DirectFamily::Tx, "downscale-hd", "sd", "sd"},
        {DirectFamily::Tx, "downscale-hd", "hd", nullptr},
        {DirectFamily::Tx, "output-path", "no-loopthrough", "no-loopthrough"},
        {DirectFamily::Rx, "screen", "off", "off"},
        {DirectFamily::Rx, "screen", "true", "on"},
        {DirectFamily::Rx, "osd", "2", "off"},
        {DirectFamily::Tx, "tx-firmware", "1.0", nullptr},  // read only
        {DirectFamily::Rx, "tx-address", "10.0.0.1", nullptr},
    };
    for (const auto& c : cases) {
        const DeviceSetting* row = FindSetting(c.family, c.key);
        ASSERT_NE(row, nullptr) << c.key;
        std::string problem;
        const auto change = ParseSettingValue(*row, c.text, problem);
        if (!c.shown) {
            EXPECT_FALSE(change) << c.key << "=" << c.text;
            EXPECT_FALSE(problem.empty()) << c.key;
            continue;
        }
        ASSERT_TRUE(change) << c.key << "=" << c.text << ": " << problem;
        DeviceSettingsRecord record;
        record.family = c.family;
        if (c.family == DirectFamily::Tx)
            record.values = TxDeviceSettings{};
        else
            record.values = RxDeviceSettings{};
        record = WithChanges(record, {*change}).wanted;
        EXPECT_EQ(SettingValueText(*record.value(*row)), c.shown) << c.key << "=" << c.text;
    }
}

TEST(SettingTable, KeysBelongToTheirKind) {
    EXPECT_EQ(FindSetting(DirectFamily::Rx, "bitrate-fhd"), nullptr);
    EXPECT_EQ(FindSetting(DirectFamily::Tx, "screen"), nullptr);
    EXPECT_EQ(FindSetting(DirectFamily::Tx, "nonsense"), nullptr);
    EXPECT_EQ(SettingKeysText(DirectFamily::Rx),
              "name, dhcp, ip, mask, gateway, baud, group, mac, streaming, screen, osd");
    const std::string txHelp = SettingsHelp(DirectFamily::Tx);
    for (const char* line :
         {"  downscale-fhd=none|hd|sd  downscale of Full HD input\n", "  group=N              group id, 0 to 65535\n",
          "  baud=N               UART baud rate: 115200, 57600, 38400, 28800, 19200, 9600, "
          "4800 or 2400\n"})
        EXPECT_NE(txHelp.find(line), std::string::npos) << line << txHelp;
    std::string problem;
    EXPECT_FALSE(ParseSettingValue(*FindSetting(DirectFamily::Rx, "osd"), "dim", problem));
    EXPECT_EQ(problem, "\"dim\" is not one of auto, on, off");
    for (DirectFamily family : kFamilies) {
        const std::string help = SettingsHelp(family);
        for (const DeviceSetting* row : SettingsOf(family)) {
            const bool listed = help.find("  " + std::string(row->key) + "=") != std::string::npos;
            EXPECT_EQ(listed, row->writable()) << KindName(family) << " " << row->key;
        }
    }
}

// Two bit rates share one command: when it fails for the second, neither is recorded as changed,
// and a key whose command was never sent is not either.
TEST(SettingTable, OnlyAcceptedCommandsCountAsEdits) {
    DeviceSettingsRecord have;
    have.family = DirectFamily::Tx;
    have.values = TxDeviceSettings{};
    DeviceSettingsRecord wanted = have;
    auto& w = std::get<TxDeviceSettings>(wanted.values);
    w.fHdKBitrate = 100;
    w.sdKBitrate = 200;
    w.groupId = 3;
    w.dhcpMode = 1;
    SettingsWriteReport report;
    report.sent = {"IptvTxDirectSetDhcpMode", "IptvTxDirectSetGroupId", "IptvTxDirectSetVideoBitrate"};
    report.failed = "IptvTxDirectSetVideoBitrate";
    std::vector<std::string> keys;
    for (const SettingEdit& edit : AcceptedSettingEdits(have, wanted, report)) keys.push_back(edit.setting->key);
    EXPECT_EQ(keys, (std::vector<std::string>{"dhcp", "group"}));

    // A key whose value was never read is neither compared nor recorded.
    have.failed = {"groupId"};
    wanted.failed = have.failed;
    keys.clear();
    for (const SettingEdit& edit : AcceptedSettingEdits(have, wanted, report)) keys.push_back(edit.setting->key);
    EXPECT_EQ(keys, std::vector<std::string>{"dhcp"});
    std::string problem;
    const auto group = ParseSettingValue(*FindSetting(DirectFamily::Tx, "group"), "5", problem);
    EXPECT_EQ(WithChanges(have, {*group}).unread, FindSetting(DirectFamily::Tx, "group"));
}

}  // namespace
