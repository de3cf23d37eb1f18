// What another program records in the inventory reaches the sessions as notices, text and JSON.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "device_service.h"
#include "inventory.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kTxMac = "02C0A5100001";
constexpr const char* kRxMac = "02C0A5200002";

SeenDevice Seen(const std::string& mac, DeviceKind kind, int group, const std::string& name) {
    SeenDevice d;
    d.mac = mac;
    d.kind = kind;
    d.name = name;
    d.groupId = group;
    d.deviceId = group;
    d.ip = kind == DeviceKind::Tx ? "127.0.0.10" : "127.0.0.11";
    d.commandPort = 9001;
    d.statusBytes = "000000";
    return d;
}

class ServerEvents : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("corvane-server-events-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        settings_.inventoryPath = (dir_ / "inventory.sqlite").string();
        settings_.modeStorePath = (dir_ / "modes.xml").string();
        other_ = Inventory::Open(settings_.inventoryPath);
        other_->recordScan({Seen(kTxMac, DeviceKind::Tx, 3, "Stage"), Seen(kRxMac, DeviceKind::Rx, 1, "Lobby")}, {},
                           Origin::Cli);
        service_ = std::make_unique<DeviceService>(settings_, [this](const Notice& n) { notices_.push_back(n); });
    }
    void TearDown() override {
        service_.reset();
        other_.reset();
        fs::remove_all(dir_);
    }

    Settings settings_;
    fs::path dir_;
    std::unique_ptr<Inventory> other_;
    std::unique_ptr<DeviceService> service_;
    std::vector<Notice> notices_;
};

TEST_F(ServerEvents, EventsOtherProgramsRecordArePushed) {
    const std::string tx = "tx:1", rx = "rx:2";
    struct Case {
        const char* mac;
        EventKind kind;
        std::string value;
        std::string text;  // empty: no notice
        Json json;
    };
    const std::vector<Case> cases = {
        {kRxMac,
         EventKind::Routed,
         "3",
         "notify route rx:2 tx:1",
         {{"notify", "route"}, {"rx", rx}, {"tx", tx}, {"groupId", 3}, {"mac", kRxMac}, {"origin", "cli"}}},
        {kRxMac,
         EventKind::Renamed,
         "Lobby left",
         "notify name rx:2 \"Lobby left\"",
         {{"notify", "name"}, {"ref", rx}, {"mac", kRxMac}, {"name", "Lobby left"}, {"origin", "cli"}}},
        // A name another program stored stays one quoted field of one line.
        {kRxMac,
         EventKind::Renamed,
         "X\r\nnotify route rx:3 tx:2\r\nok",
         "notify name rx:2 \"X\\r\\nnotify route rx:3 tx:2\\r\\nok\"",
         {{"notify", "name"},
          {"ref", rx},
          {"mac", kRxMac},
          {"name", "X\r\nnotify route rx:3 tx:2\r\nok"},
          {"origin", "cli"}}},
        {kRxMac,
         EventKind::SettingChanged,
         "name=A \"B\"",
         "notify config rx:2 name \"A \\\"B\\\"\"",
         {{"notify", "config"}, {"ref", rx}, {"key", "name"}, {"value", "A \"B\""}, {"origin", "cli"}}},
        {kTxMac,
         EventKind::SettingChanged,
         "fHdKBitrate=18000",
         "notify config tx:1 fHdKBitrate 18000",
         {{"notify", "config"}, {"ref", tx}, {"key", "fHdKBitrate"}, {"value", "18000"}, {"origin", "cli"}}},
        {kTxMac,
         EventKind::Upgraded,
         "tx tx-2.1.pkg",
         "notify fw tx:1 done 100",
         {{"notify", "fw"},
          {"ref", tx},
          {"mac", kTxMac},
          {"state", "done"},
          {"percent", 100},
          {"detail", "tx tx-2.1.pkg"},
          {"origin", "cli"}}},
        // How far a failed upgrade got is not in the log: no number is made up.
        {kRxMac,
         EventKind::UpgradeFailed,
         "rx rx.pkg: Firmware Upgrade Is Failed!",
         "notify fw rx:2 failed -",
         {{"notify", "fw"},
          {"ref", rx},
          {"mac", kRxMac},
          {"state", "failed"},
          {"percent", nullptr},
          {"detail", "rx rx.pkg: Firmware Upgrade Is Failed!"},
          {"origin", "cli"}}},
        {kRxMac, EventKind::Rebooted, "", "", {}},
        {kTxMac, EventKind::SettingChanged, "no equals sign", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.empty() ? c.value : c.text);
        notices_.clear();
        other_->recordEvent(c.mac, c.kind, "", c.value, Origin::Cli);
        service_->pollEvents();
        if (c.text.empty()) {
            EXPECT_TRUE(notices_.empty());
            continue;
        }
        ASSERT_EQ(notices_.size(), 1u);
        EXPECT_EQ(notices_[0].render(false), c.text);
        EXPECT_EQ(Json::parse(notices_[0].render(true)), c.json);
    }
}

TEST_F(ServerEvents, EachEventIsPushedOnce) {
    other_->recordEvent(kRxMac, EventKind::Renamed, "", "A", Origin::Window);
    service_->pollEvents();
    service_->pollEvents();
    other_->recordEvent(kRxMac, EventKind::Renamed, "", "B", Origin::Window);
    service_->pollEvents();
    ASSERT_EQ(notices_.size(), 2u);
    EXPECT_EQ(notices_[1].render(false), "notify name rx:2 \"B\"");
}

}  // namespace
