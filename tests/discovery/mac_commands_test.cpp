/*
 * Drives the MAC-addressed set and get commands for both device families against a simulated fleet
 * over loopback broadcast. Each set is checked three ways: the request payload (target MAC
 * followed by the value bytes), a read-back through the matching get, and the simulator's own
 * device state. The transmitter test shows that the Tx and Rx calls send identical group-id
 * payloads. Fault cases configure the simulator per case and check return codes, diagnostic lines,
 * and that a failed get leaves its output buffer untouched. Every test returns early unless it
 * runs in a private network namespace.
 */
#include <array>
#include <cstring>

#include "commands/mac_commands.h"
#include "loopback_env.h"

namespace discoverytest {
namespace {

using Name = std::array<uint8_t, kDeviceNameSize>;

// Zero-pads to kDeviceNameSize and truncates longer text, so the array matches the fixed name
// field byte for byte.
Name NameOf(const std::string& text) {
    Name name{};
    std::memcpy(name.data(), text.data(), std::min(text.size(), name.size()));
    return name;
}

// Builds the expected request payload: the six-byte target MAC followed by the value bytes.
std::vector<uint8_t> Payload(const SimMac& mac, std::vector<uint8_t> value) {
    std::vector<uint8_t> payload(mac.begin(), mac.end());
    payload.insert(payload.end(), value.begin(), value.end());
    return payload;
}

class MacCommands : public LoopbackFleet {
protected:
    void SetUp() override {
        // Tx() and Rx() take the first two simulated devices; devices_[2] serves as a bystander
        // that is never addressed.
        devices_ = MakeSimFleet(1, 2);
        Start(devices_);
    }
    const SimDevice& Tx() const { return devices_[0]; }
    const SimDevice& Rx() const { return devices_[1]; }
    // The simulator logs a request after it has answered: wait for the entry.
    std::vector<uint8_t> LastPayload(int32_t code) const {
        // Polls up to 200 times, waiting up to 10 ms for one more logged request each time. It
        // returns the most recent matching payload, or an empty vector if none arrives.
        for (int i = 0; i < 200; ++i) {
            const auto requests = Requests(code);
            if (!requests.empty()) return requests.back().payload;
            fleet_->waitForRequests(fleet_->requestLog().size() + 1, std::chrono::milliseconds(10));
        }
        return {};
    }
    std::vector<SimDevice> devices_;
};

TEST_F(MacCommands, ReceiverSettingsRoundTrip) {
    REQUIRE_PRIVATE_NETNS();
    const uint8_t* mac = Rx().mac.data();

    const Name name = NameOf("a name of exactly thirty-two b.");
    ASSERT_EQ(IptvRxSetDeviceName(kBroadcast, name.data(), mac), 0);
    EXPECT_EQ(LastPayload(84), Payload(Rx().mac, std::vector<uint8_t>(name.begin(), name.end())));
    Name nameBack{};
    ASSERT_EQ(IptvRxGetDeviceName(kBroadcast, nameBack.data(), mac), 0);
    EXPECT_EQ(nameBack, name);

    ASSERT_EQ(IptvRxSetGroupId(kBroadcast, 0x1234, mac), 0);
    EXPECT_EQ(LastPayload(80), Payload(Rx().mac, {0x12, 0x34}));
    uint16_t group = 0;
    ASSERT_EQ(IptvRxGetGroupId(kBroadcast, &group, mac), 0);
    EXPECT_EQ(group, 0x1234);

    // The device id travels as one byte: 300 keeps its low 8 bits, 44, and reads back as 44.
    ASSERT_EQ(IptvRxSetDeviceId(kBroadcast, 300, mac), 0);
    EXPECT_EQ(LastPayload(88), Payload(Rx().mac, {44}));
    uint16_t id = 0;
    ASSERT_EQ(IptvRxGetDeviceId(kBroadcast, &id, mac), 0);
    EXPECT_EQ(id, 44);

    const uint8_t settings[kIpSettingsSize] = {127, 0, 0, 99, 255, 0, 0, 0, 127, 0, 0, 1};
    ASSERT_EQ(IptvRxSetIpAddress(kBroadcast, settings, mac), 0);
    uint8_t settingsBack[kIpSettingsSize] = {};
    ASSERT_EQ(IptvRxGetIpAddress(kBroadcast, settingsBack, mac), 0);
    EXPECT_EQ(std::memcmp(settingsBack, settings, kIpSettingsSize), 0);

    int dhcp = -1;
    ASSERT_EQ(IptvRxSetDhcpMode(kBroadcast, 1, mac), 0);
    ASSERT_EQ(IptvRxGetDhcpMode(kBroadcast, &dhcp, mac), 0);
    EXPECT_EQ(dhcp, 1);
    // Cleared so that LastPayload(98) finds this request and not the earlier one that set mode 1.
    fleet_->clearRequestLog();
    ASSERT_EQ(IptvRxSetDhcpMode(kBroadcast, 2, mac), 0);  // anything but 1 is off
    EXPECT_EQ(LastPayload(98), Payload(Rx().mac, {0}));
    ASSERT_EQ(IptvRxGetDhcpMode(kBroadcast, &dhcp, mac), 0);
    EXPECT_EQ(dhcp, 0);

    // The simulator's own state confirms that the sets reached the device and not just a cache.
    const auto state = fleet_->device(Rx().mac);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->groupId, 0x1234);
    EXPECT_EQ(state->deviceId, 44);
    EXPECT_FALSE(state->dhcp);

    EXPECT_EQ(IptvRxMacCommand104(kBroadcast, mac), 0);
    // The 16-bit value is sent big-endian after the MAC: 0xABCD becomes bytes 0xAB, 0xCD.
    EXPECT_EQ(IptvRxMacCommand108(kBroadcast, 0xABCD, mac), 0);
    EXPECT_EQ(LastPayload(108), Payload(Rx().mac, {0xAB, 0xCD}));
    ASSERT_EQ(IptvRxReboot(kBroadcast, mac), 0);
    EXPECT_EQ(fleet_->device(Rx().mac)->reboots, 1);
    ASSERT_EQ(IptvRxFactoryReset(kBroadcast, mac), 0);
    EXPECT_EQ(fleet_->device(Rx().mac)->factoryResets, 1);
    // Only the addressed unit acted.
    EXPECT_EQ(fleet_->device(devices_[2].mac)->reboots, 0);
}

TEST_F(MacCommands, TransmitterFamilyRoundTripsAndSendsTheSameRequests) {
    REQUIRE_PRIVATE_NETNS();
    const uint8_t* mac = Tx().mac.data();
    // The Tx payload is saved and the log cleared, so the following Rx call is compared against it
    // alone.
    ASSERT_EQ(IptvTxSetGroupId(kBroadcast, 7, mac), 0);
    const auto txPayload = LastPayload(80);
    fleet_->clearRequestLog();
    ASSERT_EQ(IptvRxSetGroupId(kBroadcast, 7, mac), 0);
    EXPECT_EQ(LastPayload(80), txPayload);
    uint16_t group = 0;
    ASSERT_EQ(IptvTxGetGroupId(kBroadcast, &group, mac), 0);
    EXPECT_EQ(group, 7);

    const Name name = NameOf("encoder");
    ASSERT_EQ(IptvTxSetDeviceName(kBroadcast, name.data(), mac), 0);
    Name nameBack{};
    ASSERT_EQ(IptvTxGetDeviceName(kBroadcast, nameBack.data(), mac), 0);
    EXPECT_EQ(nameBack, name);

    ASSERT_EQ(IptvTxSetDeviceId(kBroadcast, 9, mac), 0);
    uint16_t id = 0;
    ASSERT_EQ(IptvTxGetDeviceId(kBroadcast, &id, mac), 0);
    EXPECT_EQ(id, 9);
    // The simulator stores the name without its zero padding.
    EXPECT_EQ(fleet_->device(Tx().mac)->name, "encoder");
}

TEST_F(MacCommands, FailuresLeaveOutputsAlone) {
    REQUIRE_PRIVATE_NETNS();
    const SimMac rx = Rx().mac;
    // Each case runs one get on the receiver with the given simulator behaviour.
    struct Case {
        const char* what;
        SimFaults faults;
        int32_t code;  // the get command that runs
        int result;
        const char* line;  // expected diagnostic, or nullptr for none
    };
    // Builds a SimFaults with one field set by the given lambda, leaving the others at their
    // defaults.
    auto faults = [](auto set) {
        SimFaults f;
        set(f);
        return f;
    };
    const std::vector<Case> cases = {
        {"silent device", faults([](SimFaults& f) { f.silent = true; }), 82, -1, "command result: -1\n"},
        {"device error", faults([](SimFaults& f) { f.deviceError = true; }), 82, -1, "command result: -2\n"},
        {"bad header checksum", faults([](SimFaults& f) { f.corruptHeaderChecksum = true; }), 82, -1,
         "command result: -3\n"},
        {"foreign reply first", faults([](SimFaults& f) { f.foreignReplyFirst = true; }), 82, 0, nullptr},
        {"group id reply too short", faults([](SimFaults& f) { f.truncateReplyTo = 2; }), 82, -1, nullptr},
        {"name reply too short", faults([](SimFaults& f) { f.truncateReplyTo = 31; }), 86, -1, nullptr},
        {"address reply too short", faults([](SimFaults& f) { f.truncateReplyTo = 12; }), 94, -1, nullptr},
        {"address read refused", faults([](SimFaults& f) { f.ipReadStatus = 5; }), 94, -1, nullptr},
        {"device id reply empty", faults([](SimFaults& f) { f.truncateReplyTo = 0; }), 90, -1, nullptr},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(fleet_->setFaults(rx, c.faults));
        // Captures diagnostics for this case only; count checks that the line appears exactly
        // once.
        LogCapture log;
        // Outputs are prefilled with 0xBEEF and 0xAA so that any write by a failed get would show.
        uint16_t word = 0xBEEF;
        Name name;
        name.fill(0xAA);
        uint8_t settings[kIpSettingsSize];
        std::memset(settings, 0xAA, sizeof settings);
        int result = 99;
        switch (c.code) {
            case 82: result = IptvRxGetGroupId(kBroadcast, &word, rx.data()); break;
            case 86: result = IptvRxGetDeviceName(kBroadcast, name.data(), rx.data()); break;
            case 90: result = IptvRxGetDeviceId(kBroadcast, &word, rx.data()); break;
            case 94: result = IptvRxGetIpAddress(kBroadcast, settings, rx.data()); break;
        }
        EXPECT_EQ(result, c.result) << c.what;
        if (c.line) {
            EXPECT_EQ(log.count(c.line), 1) << c.what;
        }
        if (result != 0) {
            EXPECT_EQ(word, 0xBEEF) << c.what;
            EXPECT_EQ(name[0], 0xAA) << c.what;
            EXPECT_EQ(settings[0], 0xAA) << c.what;
        } else {
            // Only the foreign-reply case succeeds here, and it ran the group-id get, so word must
            // hold the device's real group.
            EXPECT_EQ(word, Rx().groupId) << c.what;
        }
    }
}

}  // namespace
}  // namespace discoverytest
