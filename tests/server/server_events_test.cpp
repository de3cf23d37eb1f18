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
        const EventRecord recorded = other_->recordEvent(c.mac, c.kind, "", c.value, Origin::Cli);
        service_->pollEvents();
        if (c.text.empty()) {
            EXPECT_TRUE(notices_.empty());
            continue;
        }
        ASSERT_EQ(notices_.size(), 1u);
        EXPECT_EQ(notices_[0].render(false), c.text);
        Json json = c.json;
        json["seq"] = recorded.id;
        EXPECT_EQ(Json::parse(notices_[0].render(true)), json);
        EXPECT_EQ(notices_[0].seq, recorded.id);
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

// Another program's clock may be behind this one's: its events still come, in the log's order.
TEST_F(ServerEvents, EventsAreFollowedByTheirOrderInTheLogNotByTheirTime) {
    InventoryOptions behind;
    behind.clock = [] { return TimeMs{1000}; };
    const auto slow = Inventory::Open(settings_.inventoryPath, behind);
    slow->recordEvent(kRxMac, EventKind::Renamed, "", "Slow clock", Origin::Cli);
    service_->pollEvents();
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0].render(false), "notify name rx:2 \"Slow clock\"");
}

TEST_F(ServerEvents, ReplayGivesWhatTheLogHoldsAfterASequenceNumber) {
    std::vector<int64_t> ids;
    for (const char* name : {"A", "B", "C"})
        ids.push_back(other_->recordEvent(kRxMac, EventKind::Renamed, "", name, Origin::Cli).id);
    other_->recordEvent(kRxMac, EventKind::Rebooted, "", "", Origin::Cli);  // not a notice
    const int64_t newest = other_->events({}, 1).back().id;
    struct Case {
        int64_t after;
        size_t limit;
        std::vector<int64_t> seqs;
        int64_t seq;
        bool tooMany;
    };
    const std::vector<Case> cases = {
        {ids[0], 10, {ids[1], ids[2]}, newest, false},
        {ids[2], 10, {}, newest, false},
        {newest, 10, {}, newest, false},
        {newest + 50, 10, {}, newest + 50, false},
        {ids[0], 3, {ids[1], ids[2]}, newest, false},
        {ids[0], 2, {}, newest, true},  // three events after it, counting the reboot
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.after) + " limit " + std::to_string(c.limit));
        const Replay replay = service_->replay(c.after, c.limit);
        std::vector<int64_t> seqs;
        for (const Notice& n : replay.notices) seqs.push_back(n.seq);
        EXPECT_EQ(seqs, c.seqs);
        EXPECT_EQ(replay.seq, c.seq);
        EXPECT_EQ(replay.tooMany, c.tooMany);
    }
    EXPECT_TRUE(notices_.empty());  // a replay is for one session, not pushed to all
}

TEST_F(ServerEvents, StatusGivesTheSequenceNumberItReflects) {
    const int64_t id = other_->recordEvent(kRxMac, EventKind::Renamed, "", "Lobby", Origin::Cli).id;
    const Answer status = service_->run({"status"}, {});
    EXPECT_EQ(status.error, 0);
    EXPECT_EQ(status.data["seq"], id);
    EXPECT_EQ(status.render(false).back(), "ok seq " + std::to_string(id));
}

// Every reference of a salvo is looked up first: one that is wrong refuses the salvo, with the
// list, and nothing is sent (no device is reachable here; a send would fail as 502).
TEST_F(ServerEvents, SalvoWithAWrongReferenceSendsNothing) {
    struct Case {
        std::string item;
        int error;
        Json failed;
    };
    const std::vector<Case> cases = {
        {"tx:1=rx:2,rx:99",
         404,
         {{"rx", "rx:99"}, {"tx", "tx:1"}, {"error", {{"code", 404}, {"message", "no device rx:99"}}}}},
        {"tx:9=rx:2", 404, {{"rx", "rx:2"}, {"tx", "tx:9"}, {"error", {{"code", 404}, {"message", "no device tx:9"}}}}},
        {"tx:1=tx:1",
         400,
         {{"rx", "tx:1"}, {"tx", "tx:1"}, {"error", {{"code", 400}, {"message", "tx:1 is not a receiver"}}}}},
        {"rx:2=rx:2",
         400,
         {{"rx", "rx:2"}, {"tx", "rx:2"}, {"error", {{"code", 400}, {"message", "rx:2 is not a transmitter"}}}}},
    };
    const size_t eventsBefore = other_->events().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        const Answer answer = service_->run({"matrix", "salvo", c.item}, {});
        EXPECT_EQ(answer.error, c.error);
        EXPECT_EQ(answer.data["failed"], Json::array({c.failed}));
        EXPECT_TRUE(answer.message.ends_with("; nothing sent")) << answer.message;
    }
    EXPECT_EQ(other_->events().size(), eventsBefore);
}

}  // namespace
