// The device actions against the simulated fleet on loopback: what each sends, and that a refusal
// (a rule, a device the last scan did not see) sends nothing at all.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "actions/rename_device.h"
#include "actions/restart_device.h"
#include "actions/table_entry.h"
#include "base/services.h"
#include "commands/discovery.h"
#include "fleet.h"
#include "loopback_fleet.h"
#include "net/transport.h"
#include "netns_guard.h"

namespace {

const std::string kKey = "0123456789abcdef0123456789abcdef";
const std::string kIv = "fedcba9876543210";
constexpr MacBytes kUnseen{0x02, 0xC0, 0xA5, 0x99, 0x99, 0x99};

class DeviceActions : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        if (fleet_) {
            fleet_.reset();
            IptvNetworkDeinit();
        }
    }

    void SetUp() override {
        REQUIRE_PRIVATE_NETNS();
        if (!fleet_) {
            FleetOptions options;
            options.cipherKey = kKey;
            options.cipherIv = kIv;
            options.rebootDuration = std::chrono::milliseconds(0);
            std::string error;
            fleet_ = testsupport::StartLoopbackFleet(options, MakeSimFleet(1, 2), &error);
            ASSERT_TRUE(fleet_) << error;
        }
        for (const SimDevice& d : fleet_->devices()) fleet_->setFaults(d.mac, SimFaults{});
        IptvScanDevices(2, 0);
        settle();
        fleet_->clearRequestLog();
    }

    // The fleet logs a request just after answering it: let the last entries land.
    void settle() const {
        while (fleet_->waitForRequests(fleet_->requestLog().size() + 1, std::chrono::milliseconds(150))) {}
    }
    // Requests the device at this MAC received since SetUp.
    size_t requestsTo(const MacBytes& mac) const {
        settle();
        size_t count = 0;
        for (const SimRequest& r : fleet_->requestLog())
            if (r.device && std::equal(r.device->begin(), r.device->end(), mac.begin())) ++count;
        return count;
    }
    static MacBytes macOf(SimKind kind, int nth = 0) {
        for (const SimDevice& d : fleet_->devices())
            if (d.kind == kind && nth-- == 0) return {d.mac[0], d.mac[1], d.mac[2], d.mac[3], d.mac[4], d.mac[5]};
        return {};
    }
    static void silence(const MacBytes& mac) {
        SimFaults silent;
        silent.silent = true;
        fleet_->setFaults({mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]}, silent);
    }

    static inline std::unique_ptr<DeviceFleet> fleet_;
};

struct ActionCase {
    std::string label;
    std::function<DeviceOutcome(const MacBytes&)> act;
    SimKind kind;
    bool unseen = false;  // acts on a MAC the scan did not find
    bool silent = false;  // the device neither acts nor answers
    OutcomeKind expected;
    NotSentReason reason = NotSentReason::None;
    std::string why;  // the refusal names the field
};

DeviceOutcome Rename(bool isTx, const MacBytes& mac, std::string_view name) {
    return RenameDevice(isTx, mac, name).outcome;
}

TEST_F(DeviceActions, EachActionSendsOrRefusesWithoutSending) {
    using K = OutcomeKind;
    using R = NotSentReason;
    const std::string tooLong(33, 'n');
    const std::vector<ActionCase> cases = {
        {"rename a receiver", [](auto& m) { return Rename(false, m, "Hall left"); }, SimKind::Rx, false, false,
         K::Accepted, R::None, ""},
        {"rename a transmitter", [](auto& m) { return Rename(true, m, "Stage cam"); }, SimKind::Tx, false, false,
         K::Accepted, R::None, ""},
        {"rename: empty", [](auto& m) { return Rename(false, m, ""); }, SimKind::Rx, false, false, K::NotSent, R::Rule,
         "name: "},
        {"rename: 33 bytes", [&](auto& m) { return Rename(false, m, tooLong); }, SimKind::Rx, false, false, K::NotSent,
         R::Rule, "name: "},
        {"rename: a control character", [](auto& m) { return Rename(true, m, "a\x1b[2Jb"); }, SimKind::Tx, false, false,
         K::NotSent, R::Rule, "name: "},
        {"rename: not in the last scan", [](auto& m) { return Rename(false, m, "Hall"); }, SimKind::Rx, true, false,
         K::NotSent, R::NotInLastScan, ""},
        {"rename: a receiver that does not answer", [](auto& m) { return Rename(false, m, "Hall right"); }, SimKind::Rx,
         false, true, K::NoAnswer, R::None, ""},
        {"reboot a receiver", [](auto& m) { return RestartDevice(false, m, RestartKind::Reboot); }, SimKind::Rx, false,
         false, K::Accepted, R::None, ""},
        {"factory reset a transmitter", [](auto& m) { return RestartDevice(true, m, RestartKind::FactoryReset); },
         SimKind::Tx, false, false, K::Accepted, R::None, ""},
        {"reboot: not in the last scan", [](auto& m) { return RestartDevice(true, m, RestartKind::Reboot); },
         SimKind::Tx, true, false, K::NotSent, R::NotInLastScan, ""},
        {"reboot: a receiver that does not answer",
         [](auto& m) { return RestartDevice(false, m, RestartKind::Reboot); }, SimKind::Rx, false, true, K::NoAnswer,
         R::None, ""},
    };
    for (const ActionCase& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        const MacBytes mac = c.unseen ? kUnseen : macOf(c.kind, c.silent ? 1 : 0);
        if (c.silent) silence(mac);
        const DeviceOutcome outcome = c.act(mac);
        EXPECT_EQ(outcome.mac, mac);
        EXPECT_EQ(outcome.kind, c.expected);
        EXPECT_EQ(outcome.reason, c.reason);
        EXPECT_TRUE(outcome.why.starts_with(c.why)) << outcome.why;
        if (c.expected == K::NotSent) {
            EXPECT_EQ(requestsTo(mac), 0u);
            // Nor to any other device: a refusal is decided before anything leaves.
            EXPECT_TRUE(fleet_->requestLog().empty());
        } else if (!c.silent) {
            EXPECT_GE(requestsTo(mac), 1u);
        }
    }
}

TEST_F(DeviceActions, RenameSendsOnlyWhenTheNameDiffersAndTheTableFollows) {
    REQUIRE_PRIVATE_NETNS();
    const MacBytes rx = macOf(SimKind::Rx);
    const RenameResult first = RenameDevice(false, rx, "Lobby");
    ASSERT_TRUE(first.outcome.accepted());
    EXPECT_EQ(first.report.sent, 1);
    // The table now holds the new name, so the same rename again has nothing to send.
    const std::optional<DeviceInfo> entry = TableEntryOf(false, rx);
    ASSERT_TRUE(entry);
    EXPECT_STREQ(reinterpret_cast<const char*>(entry->name), "Lobby");
    fleet_->clearRequestLog();
    const RenameResult again = RenameDevice(false, rx, "Lobby");
    EXPECT_TRUE(again.outcome.accepted());
    EXPECT_EQ(again.report.sent, 0);
    EXPECT_EQ(requestsTo(rx), 0u);
}

}  // namespace
