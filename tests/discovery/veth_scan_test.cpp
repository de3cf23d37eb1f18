#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/services.h"
#include "commands/device_table.h"
#include "commands/discovery.h"
#include "commands/mac_commands.h"
#include "fleet.h"
#include "net/adapter_select.h"
#include "net/platform.h"
#include "net/transport.h"
#include "net_fixture.h"
#include "netns_guard.h"

namespace discoverytest {
namespace {

// The devices sit on the far side of a veth pair and hear the query as a real subnet broadcast.
TEST(VethScan, MixedFleetAcrossASubnetBroadcast) {
    REQUIRE_PRIVATE_NETNS();
    IptvSilenceLog();
    FarNamespace far;
    std::string error;
    ASSERT_TRUE(far.open("192.168.77.1", "192.168.77.2", &error)) << error;

    auto devices = MakeSimFleet(9, 15, {192, 168, 77, 10});
    for (size_t k = 0; k < devices.size(); ++k) {
        devices[k].groupId = static_cast<uint16_t>((k * 3) % 5);
        devices[k].deviceId = static_cast<uint8_t>(20 - k % 7);
    }
    std::vector<std::string> addresses;
    for (const auto& d : devices) addresses.push_back(SimIpv4Text(d.ip));
    ASSERT_TRUE(far.addFarAddresses(addresses, 24));
    std::unique_ptr<DeviceFleet> fleet;
    far.run([&] {
        FleetOptions options;
        options.cipherKey = kKey;
        options.cipherIv = kIv;
        fleet = std::make_unique<DeviceFleet>(options);
        fleet->addDevices(devices);
        if (!fleet->start(&error)) fleet.reset();
    });
    ASSERT_TRUE(fleet) << error;

    // Start-up's choice on this host: loopback first, then the wired near end of the pair (other
    // suites' pairs, if any, are left out).
    auto adapters = platform::ListAdapters();
    const std::string nearName = "cvt" + std::to_string(getpid()) + "a";
    std::erase_if(adapters, [&](const NetworkAdapter& a) { return a.name != "lo" && a.name != nearName; });
    ASSERT_EQ(adapters.size(), 2u);
    EXPECT_EQ(adapters[0].type, kIfTypeLoopback);
    EXPECT_EQ(adapters[1].type, kIfTypeEthernet);
    EXPECT_EQ(adapters[1].hardwareAddress.size(), 6u);
    const AdapterSelection chosen = IptvSelectAdapter(adapters, nullptr);
    ASSERT_TRUE(chosen.accepted);
    const uint8_t local[4] = {192, 168, 77, 1};
    const uint8_t broadcast[4] = {192, 168, 77, 255};
    EXPECT_EQ(std::memcmp(chosen.mDeviceIp, local, 4), 0);
    EXPECT_EQ(std::memcmp(chosen.mDeviceBroadcastIp, broadcast, 4), 0);
    StartPc(chosen.mDeviceIp, chosen.mDeviceBroadcastIp);
    IptvClearDeviceTable(1);
    IptvClearDeviceTable(0);
    IptvScanDevices(2, 0);

    DeviceArray tx;
    DeviceArray rx;
    IptvGetDeviceArray(1, &tx);
    IptvGetDeviceArray(0, &rx);
    EXPECT_EQ(tx.entryCount, 9);
    EXPECT_EQ(rx.entryCount, 15);
    const auto txKey = [](const DeviceInfo& e) {
        return std::make_tuple(e.groupId, e.ipAddress[0], e.ipAddress[1], e.ipAddress[2], e.ipAddress[3]);
    };
    const auto rxKey = [](const DeviceInfo& e) {
        return std::make_tuple(e.deviceId, e.groupId, e.ipAddress[0], e.ipAddress[1], e.ipAddress[2], e.ipAddress[3]);
    };
    EXPECT_TRUE(
        std::is_sorted(tx.entries, tx.entries + tx.entryCount, [&](auto& a, auto& b) { return txKey(a) < txKey(b); }));
    EXPECT_TRUE(
        std::is_sorted(rx.entries, rx.entries + rx.entryCount, [&](auto& a, auto& b) { return rxKey(a) < rxKey(b); }));

    // A MAC-addressed write crosses the same broadcast.
    if (rx.entryCount > 0) {
        const uint8_t everyone[4] = {255, 255, 255, 255};
        EXPECT_EQ(IptvRxSetGroupId(everyone, 42, rx.entries[0].macAddress), 0);
        uint16_t group = 0;
        EXPECT_EQ(IptvRxGetGroupId(everyone, &group, rx.entries[0].macAddress), 0);
        EXPECT_EQ(group, 42);
    }
    IptvFreeDeviceArray(&tx);
    IptvFreeDeviceArray(&rx);
    IptvNetworkDeinit();
    far.run([&] { fleet.reset(); });
}

}  // namespace
}  // namespace discoverytest
