// The device actions against the simulated fleet on loopback: what each sends, and that a refusal
// (a rule, a device the last scan did not see) sends nothing at all.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "actions/change_address.h"
#include "actions/change_settings.h"
#include "actions/rename_device.h"
#include "actions/restart_device.h"
#include "actions/route_receivers.h"
#include "actions/set_device_fields.h"
#include "actions/table_entry.h"
#include "base/services.h"
#include "commands/device_table.h"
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
            fleet_ = testsupport::StartLoopbackFleet(options, MakeSimFleet(2, 2), &error);
            ASSERT_TRUE(fleet_) << error;
        }
        for (const SimDevice& d : fleet_->devices()) fleet_->setFaults(d.mac, SimFaults{});
        // A scan adds to the tables; a device changed by an earlier case would be there twice.
        IptvClearDeviceTable(1);
        IptvClearDeviceTable(0);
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

// The rules every front end shares, at the core: a refusal names the field and sends nothing to any
// device; the same action within the rules is sent and taken.
TEST_F(DeviceActions, TheRuleSetRefusesBeforeAnythingIsSent) {
    const MacBytes rx = macOf(SimKind::Rx), tx = macOf(SimKind::Tx), otherTx = macOf(SimKind::Tx, 1);
    const DeviceInfo rxEntry = *TableEntryOf(false, rx), txEntry = *TableEntryOf(true, tx);
    const uint16_t otherGroup = TableEntryOf(true, otherTx)->groupId;
    const Ipv4Octets txAddress{txEntry.ipAddress[0], txEntry.ipAddress[1], txEntry.ipAddress[2], txEntry.ipAddress[3]};

    const auto settings = [&](DirectFamily family, const uint8_t* target, const char* key, const std::string& value,
                              GroupSharing sharing = GroupSharing::Refused) {
        std::string problem;
        const auto change = ParseSettingValue(*FindSetting(family, key), value, problem);
        if (!change) return "parse: " + problem;
        const SettingsChangeResult r = ChangeDeviceSettings(
            target, {family, {*change}, KnownAddressesInTables(), KnownTransmittersInTables(), sharing, {}});
        return r.status == SettingsChangeStatus::Written ? std::string("written") : r.why;
    };
    const auto address = [&](const Ipv4Octets& ip, const Ipv4Octets& mask) {
        const NetReadResult read = ReadNetSettings(rx.data());
        NetSettings wanted = read.settings;
        std::copy(ip.begin(), ip.end(), wanted.ipSetup.begin());
        std::copy(mask.begin(), mask.end(), wanted.ipSetup.begin() + 4);
        fleet_->clearRequestLog();
        const AddressChangeResult r =
            ChangeDeviceAddress(rx, read.settings, wanted, KnownAddressesInTables(), [](uint32_t) {});
        return r.refusal ? r.refusal->message : r.report.ok() ? std::string("written") : std::string("failed");
    };
    const auto fields = [&](bool isTx, const MacBytes& mac, DeviceFields f,
                            GroupSharing sharing = GroupSharing::Refused) {
        const DeviceFieldsResult r =
            SetDeviceFields({isTx, mac, std::move(f), KnownTransmittersInTables(), sharing, {}});
        return r.refusal.empty() ? (r.allTaken() ? std::string("written") : std::string("failed")) : r.refusal;
    };
    const Ipv4Octets mask8{255, 0, 0, 0};
    const struct {
        std::string label;
        std::function<std::string()> act;
        std::string says;  // "written", or what the refusal says
    } cases[] = {
        {"settings: a mask with a hole",
         [&] { return settings(DirectFamily::Rx, rxEntry.ipAddress, "mask", "255.0.255.0"); }, "mask:"},
        {"settings: another device's address",
         [&] { return settings(DirectFamily::Rx, rxEntry.ipAddress, "ip", Ipv4Text(txEntry.ipAddress)); }, "ip:"},
        {"settings: a gateway outside the subnet",
         [&] { return settings(DirectFamily::Rx, rxEntry.ipAddress, "gateway", "10.9.9.9"); }, "gateway:"},
        {"settings: a name of 40 bytes",
         [&] { return settings(DirectFamily::Rx, rxEntry.ipAddress, "name", std::string(40, 'n')); }, "parse: "},
        {"settings: another transmitter's group",
         [&] { return settings(DirectFamily::Tx, txEntry.ipAddress, "group", std::to_string(otherGroup)); }, "group:"},
        {"address: another device's", [&] { return address(txAddress, mask8); }, "is already the address of"},
        {"address: the subnet's broadcast address",
         [&] {
             return address({127, 255, 255, 255}, mask8);
         },
         ""},
        {"fields: a name of 40 bytes",
         [&] {
             return fields(false, rx, {std::string(40, 'n'), std::nullopt, std::nullopt});
         },
         "name: "},
        {"fields: another transmitter's group",
         [&] {
             return fields(true, tx, {std::nullopt, otherGroup, std::nullopt});
         },
         "group:"},
        {"fields: a receiver's group and device id",
         [&] {
             return fields(false, rx, {"Hall", otherGroup, 7});
         },
         "written"},
        // Last: the transmitters share a group from here on.
        {"settings: the same group, forced",
         [&] {
             return settings(DirectFamily::Tx, txEntry.ipAddress, "group", std::to_string(otherGroup),
                             GroupSharing::Forced);
         },
         "written"},
    };
    const auto state = [] {
        std::vector<std::tuple<std::string, SimIpv4, SimIpv4, SimIpv4, uint16_t, uint8_t>> all;
        for (const SimDevice& d : fleet_->devices())
            all.emplace_back(d.name, d.ip, d.mask, d.gateway, d.groupId, d.deviceId);
        return all;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SetUp();
        const auto before = state();
        const std::string said = c.act();
        if (c.says == "written") {
            EXPECT_EQ(said, "written");
            continue;
        }
        EXPECT_NE(said, "written");
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        // A refusal is decided before anything is written, to any device.
        EXPECT_EQ(state(), before);
    }
}

// Update and a recall send only what differs from the tables; the option to send every field puts
// right a device changed behind the last scan's back.
TEST_F(DeviceActions, EveryFieldIsSentWhenAsked) {
    REQUIRE_PRIVATE_NETNS();
    const DeviceInfo rx = *TableEntryOf(false, macOf(SimKind::Rx));
    const RoutingRow row{std::to_string(rx.deviceId), NameFieldText(rx.name, sizeof rx.name),
                         std::to_string(rx.groupId), MacText(rx.macAddress)};
    const auto run = [&](bool everyField) {
        RoutingUpdateOptions options;
        options.sendEveryField = everyField;
        return RunRoutingUpdate({}, {row}, CopyDeviceTable(true), CopyDeviceTable(false), options).sent;
    };
    EXPECT_EQ(run(false), 0);
    EXPECT_EQ(run(true), 3);  // name, group id, device id
}

// A locked receiver keeps its route whichever action would move it; the others still go.
TEST_F(DeviceActions, ALockedReceiverTakesNoRoute) {
    REQUIRE_PRIVATE_NETNS();
    const MacBytes locked = macOf(SimKind::Rx), free = macOf(SimKind::Rx, 1);
    const DeviceInfo entry = *TableEntryOf(false, locked);
    const uint16_t group = static_cast<uint16_t>(entry.groupId + 100);
    const ReceiverLockCheck lock = [&](const MacBytes& rx) -> std::optional<std::string> {
        if (rx == locked) return std::string("locked by \"Hall staff\"");
        return std::nullopt;
    };

    const std::vector<DeviceOutcome> routed = RouteReceivers({{locked, group}, {free, group}}, {}, lock);
    ASSERT_EQ(routed.size(), 2u);
    EXPECT_EQ(routed[0].reason, NotSentReason::Locked);
    EXPECT_EQ(routed[0].why, "locked by \"Hall staff\"");
    EXPECT_TRUE(routed[1].accepted());
    EXPECT_EQ(RouteReport({{locked, group}, {free, group}}, routed).results.size(), 1u) << "only what was sent";

    const RoutingRow row{"", "", std::to_string(group), MacText(entry.macAddress)};
    RoutingUpdateOptions options;
    options.receiverLocked = lock;
    const RoutingUpdateReport recall =
        RunRoutingUpdate({}, {row}, CopyDeviceTable(true), CopyDeviceTable(false), options);
    EXPECT_EQ(recall.sent, 0);
    EXPECT_EQ(recall.locked, 1);

    DeviceFieldsRequest route;
    route.mac = locked;
    route.fields.groupId = group;
    route.receiverLocked = lock;
    const DeviceFieldsResult fields = SetDeviceFields(route);
    EXPECT_EQ(fields.refusal, "group: " + MacText(locked.data()) + " is locked by \"Hall staff\"");

    std::string problem;
    const auto change = ParseSettingValue(*FindSetting(DirectFamily::Rx, "group"), std::to_string(group), problem);
    const SettingsChangeResult settings = ChangeDeviceSettings(
        entry.ipAddress, {DirectFamily::Rx, {*change}, {}, KnownTransmittersInTables(), GroupSharing::Refused, lock});
    EXPECT_EQ(settings.status, SettingsChangeStatus::Locked);

    EXPECT_EQ(fleet_->device({locked[0], locked[1], locked[2], locked[3], locked[4], locked[5]})->groupId,
              entry.groupId);
    EXPECT_EQ(fleet_->device({free[0], free[1], free[2], free[3], free[4], free[5]})->groupId, group);
}

}  // namespace
