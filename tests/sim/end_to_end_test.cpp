// The library against a running simulated fleet on loopback, inside the test's private namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "base/services.h"
#include "commands/device_table.h"
#include "commands/discovery.h"
#include "commands/firmware_upload.h"
#include "commands/mac_commands.h"
#include "commands/rx_direct.h"
#include "commands/tx_direct.h"
#include "fleet.h"
#include "net/transport.h"
#include "netns_guard.h"
#include "protocol/envelope.h"
#include "protocol/record.h"

namespace {

const std::string kKey = "5f0c2a97e3b8d1466a2e9c0b7d4f1835";
const std::string kIv = "9b1d3f5a7c2e4068";
const uint8_t kBroadcast[4] = {255, 255, 255, 255};
std::atomic<int64_t> g_clockOffsetMs{0};

// One fleet for the whole suite: 2 TX and 3 RX on 127.0.0.10 to .14.
class SimEndToEnd : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!testsupport::InPrivateNetns()) return;
        IptvSilenceLog();
        ASSERT_TRUE(IptvSetCipher(kKey, kIv));
        const uint8_t local[4] = {127, 0, 0, 1};
        const uint8_t broadcast[4] = {127, 255, 255, 255};
        IptvNetworkInit(local);
        IptvSetBroadcastIp(broadcast);
        IptvDecoderInit(2000);
        IptvDeviceDbInit();
        FleetOptions options;
        options.cipherKey = kKey;
        options.cipherIv = kIv;
        options.loopbackOnly = true;
        options.rebootDuration = std::chrono::milliseconds(500);
        options.upgradeDuration = std::chrono::milliseconds(300);
        options.now = [] { return SimClock::now() + std::chrono::milliseconds(g_clockOffsetMs.load()); };
        fleet_ = new DeviceFleet(options);
        fleet_->addDevices(MakeSimFleet(2, 3));
        std::string error;
        ASSERT_TRUE(fleet_->start(&error)) << error;
    }
    static void TearDownTestSuite() {
        delete fleet_;
        fleet_ = nullptr;
        IptvNetworkDeinit();
    }
    void SetUp() override {
        REQUIRE_PRIVATE_NETNS();
        ASSERT_NE(fleet_, nullptr);
        for (const SimDevice& d : fleet_->devices()) fleet_->setFaults(d.mac, {});
    }

    static SimDevice Nth(SimKind kind, int n) {
        for (const SimDevice& d : fleet_->devices())
            if (d.kind == kind && n-- == 0) return d;
        return {};
    }

    static DeviceFleet* fleet_;
};
DeviceFleet* SimEndToEnd::fleet_ = nullptr;

std::vector<DeviceInfo> Table(int isTx) { return CopyDeviceTable(isTx != 0); }

TEST_F(SimEndToEnd, DiscoveryOfAMixedFleetHonoursTheTypeFilter) {
    IptvClearDeviceTable(1);
    IptvClearDeviceTable(0);
    IptvScanDevices(2, 0);
    const auto tx = Table(1), rx = Table(0);
    ASSERT_EQ(tx.size(), 2u);
    ASSERT_EQ(rx.size(), 3u);
    const SimDevice first = Nth(SimKind::Tx, 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(tx[0].name), "TX-01");
    EXPECT_EQ(0, std::memcmp(tx[0].macAddress, first.mac.data(), 6));
    EXPECT_EQ(0, std::memcmp(tx[0].ipAddress, first.ip.data(), 4));
    EXPECT_EQ(tx[0].commandPort, 9001);
    EXPECT_EQ(tx[0].groupId, first.groupId);
    EXPECT_EQ(rx[2].deviceId, 3);

    IptvClearDeviceTable(1);
    IptvClearDeviceTable(0);
    IptvScanDevices(0, 0);
    EXPECT_EQ(Table(1).size(), 0u);
    EXPECT_EQ(Table(0).size(), 3u);
}

TEST_F(SimEndToEnd, MacAddressedSetAndGet) {
    const SimDevice rx = Nth(SimKind::Rx, 1);
    ASSERT_EQ(IptvRxSetGroupId(kBroadcast, 0x1234, rx.mac.data()), 0);
    EXPECT_EQ(fleet_->device(rx.mac)->groupId, 0x1234);
    uint16_t group = 0;
    ASSERT_EQ(IptvRxGetGroupId(kBroadcast, &group, rx.mac.data()), 0);
    EXPECT_EQ(group, 0x1234);
    const SimMac nobody{2, 0, 0, 0, 0, 0x77};
    EXPECT_EQ(IptvTxGetGroupId(kBroadcast, &group, nobody.data()), -1) << "only the MAC's owner answers";
}

TEST_F(SimEndToEnd, DirectSetAndGetAreLogged) {
    const SimDevice tx = Nth(SimKind::Tx, 1);
    fleet_->clearRequestLog();
    ASSERT_EQ(IptvTxDirectSetVideoBitrate(tx.ip.data(), 1, 8000), 0);
    uint16_t kbps = 0;
    ASSERT_EQ(IptvTxDirectGetVideoBitrate(tx.ip.data(), 1, &kbps), 0);
    EXPECT_EQ(kbps, 8000);
    EXPECT_EQ(fleet_->device(tx.mac)->bitrateKbps[1], 8000);

    const auto log = fleet_->requestLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].code, 257);
    EXPECT_EQ(log[0].transport, SimTransport::Tcp);
    EXPECT_EQ(log[0].device, tx.mac);
    EXPECT_EQ(log[0].payload, (std::vector<uint8_t>{1, 0x1F, 0x40}));
    EXPECT_NE(SimRequestJson(log[0]).find("\"code\":257,\"payload\":\"011F40\""), std::string::npos);
}

// A PC's request may come in pieces over one connection that stays open: the device takes it
// once its record is whole, not when the peer closes.
TEST_F(SimEndToEnd, ARequestInPiecesIsTakenOnceWhole) {
    const SimDevice tx = Nth(SimKind::Tx, 0);
    fleet_->clearRequestLog();
    std::vector<uint8_t> payload(3000);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 13);
    CommandSet set;
    set.code = 257;
    set.data = payload.data();
    set.length = static_cast<int32_t>(payload.size());
    CommandStream stream;
    ASSERT_EQ(IptvEncodeCommand(&set, &stream), 0);
    std::vector<uint8_t> sealed(kCipherBufferSize);
    const uint8_t pc[4] = {127, 0, 0, 1};
    const int n =
        IptvSealPacket(pc, kPcTcpPort, stream.buffer, stream.length, sealed.data(),
                       reinterpret_cast<const uint8_t*>(kKey.data()), reinterpret_cast<const uint8_t*>(kIv.data()));
    IptvFreeCommandStream(&stream);
    ASSERT_GT(n, 0);

    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in device{};
    device.sin_family = AF_INET;
    device.sin_port = htons(kDeviceTcpPort);
    std::memcpy(&device.sin_addr, tx.ip.data(), 4);
    ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&device), sizeof device), 0);
    // Cut inside the first block, inside the head the length is read from, and inside the data.
    int sent = 0;
    for (const int cut : {7, 20, 40, 1500, n}) {
        ASSERT_EQ(send(fd, sealed.data() + sent, static_cast<size_t>(cut - sent), MSG_NOSIGNAL), cut - sent);
        sent = cut;
        if (cut < n) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            EXPECT_EQ(fleet_->requestCount(), 0u) << "taken after " << cut << " of " << n << " bytes";
        }
    }
    EXPECT_TRUE(fleet_->waitForRequests(1, std::chrono::milliseconds(1000)));
    close(fd);
    const auto log = fleet_->requestLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].code, 257);
    EXPECT_EQ(log[0].payload, payload);
}

TEST_F(SimEndToEnd, FirmwareUploadReachesTheDevice) {
    const SimDevice rx = Nth(SimKind::Rx, 0);
    std::vector<uint8_t> image(20000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    UpgradeProgress progress;
    EXPECT_EQ(IptvRxDirectUploadFirmware(rx.ip.data(), image.data(), static_cast<int>(image.size()), 1, &progress), 0);
    EXPECT_EQ(progress.state.load(), kUpgradeStateDone);
    EXPECT_EQ(progress.position.load(), 16384);
    const SimDevice after = *fleet_->device(rx.mac);
    EXPECT_EQ(after.upgrade.image, image);
    EXPECT_EQ(after.upgrade.chunks, 3);
}

struct FaultCase {
    const char* what;
    std::function<void(SimFaults&)> fault;
    std::function<int(const SimDevice& rx)> call;
    int result;
};

TEST_F(SimEndToEnd, EachInjectedFaultFailsTheCommand) {
    const auto groupDirect = [](const SimDevice& d) {
        uint16_t group = 0;
        return IptvRxDirectGetGroupId(d.ip.data(), &group);
    };
    const auto groupByMac = [](const SimDevice& d) {
        uint16_t group = 0;
        return IptvRxGetGroupId(kBroadcast, &group, d.mac.data());
    };
    const FaultCase cases[] = {
        {"silent, direct", [](SimFaults& f) { f.silent = true; }, groupDirect, -1},
        {"silent, by MAC", [](SimFaults& f) { f.silent = true; }, groupByMac, -1},
        {"code 0xFFFE, direct", [](SimFaults& f) { f.deviceError = true; }, groupDirect, -1},
        {"code 0xFFFE, by MAC", [](SimFaults& f) { f.deviceError = true; }, groupByMac, -1},
        {"header checksum", [](SimFaults& f) { f.corruptHeaderChecksum = true; }, groupDirect, -1},
        {"data checksum", [](SimFaults& f) { f.corruptDataChecksum = true; }, groupByMac, -1},
        {"short reply data", [](SimFaults& f) { f.truncateReplyTo = 1; }, groupDirect, -1},
        {"IP read status", [](SimFaults& f) { f.ipReadStatus = 1; },
         [](const SimDevice& d) {
             uint8_t settings[12] = {9};
             const int r = IptvRxDirectGetIpAddress(d.ip.data(), settings);
             return r == -1 && settings[0] == 9 ? -1 : 0;
         },
         -1},
        // Recoverable: the library still gets its answer.
        {"foreign reply first", [](SimFaults& f) { f.foreignReplyFirst = true; }, groupDirect, 0},
        {"foreign reply first, by MAC", [](SimFaults& f) { f.foreignReplyFirst = true; }, groupByMac, 0},
        {"reply delay", [](SimFaults& f) { f.replyDelayMs = 300; }, groupByMac, 0},
        {"fault limited to another code", [](SimFaults& f) { f.silent = true, f.codes = {21}; }, groupDirect, 0},
    };
    const SimDevice rx = Nth(SimKind::Rx, 2);
    for (const FaultCase& c : cases) {
        SimFaults faults;
        c.fault(faults);
        fleet_->setFaults(rx.mac, faults);
        EXPECT_EQ(c.call(rx), c.result) << c.what;
    }
}

TEST_F(SimEndToEnd, UploadFaultsEndInTheirStates) {
    struct Case {
        const char* what;
        std::function<void(SimFaults&)> fault;
        int result;
        int32_t state;
        int32_t position;
    };
    const Case cases[] = {
        {"refused size", [](SimFaults& f) { f.refuseChunkStatus = 241; }, 0, 241, 0},
        {"refused at the second chunk", [](SimFaults& f) { f.refuseChunkStatus = 243, f.refuseChunkOffset = 8192; }, 0,
         243, 8192},
        {"upgrade fails", [](SimFaults& f) { f.upgradeFails = true; }, 0, kUpgradeStateFailed, 8192},
        {"a lost chunk reply is resent and taken", [](SimFaults& f) { f.dropNext = 1, f.codes = {37}; }, 0,
         kUpgradeStateDone, 8192},
        {"chunks never answered", [](SimFaults& f) { f.silent = true, f.codes = {37}; }, -1, kUpgradeStateUploadFailed,
         0},
    };
    const SimDevice tx = Nth(SimKind::Tx, 0);
    const std::vector<uint8_t> image(10000, 0x5A);
    for (const Case& c : cases) {
        SimFaults faults;
        c.fault(faults);
        fleet_->setFaults(tx.mac, faults);
        UpgradeProgress progress;
        EXPECT_EQ(IptvTxDirectUploadFirmware(tx.ip.data(), kImageKindEncoder, image.data(),
                                             static_cast<int>(image.size()), 1, &progress),
                  c.result)
            << c.what;
        EXPECT_EQ(progress.state.load(), c.state) << c.what;
        EXPECT_EQ(progress.position.load(), c.position) << c.what;
    }
}

TEST_F(SimEndToEnd, LinkComesBackAfterFactoryResetUnlessHeldDown) {
    const SimDevice rx = Nth(SimKind::Rx, 0);
    fleet_->update(rx.mac, [](SimDevice& d) { d.name = "Renamed"; });
    for (const bool heldDown : {false, true}) {
        SimFaults faults;
        faults.noLinkAfterFactoryReset = heldDown;
        fleet_->setFaults(rx.mac, faults);
        ASSERT_EQ(IptvRxFactoryReset(kBroadcast, rx.mac.data()), 0);
        int link = -1;
        ASSERT_EQ(IptvRxDirectGetLanStatus(rx.ip.data(), &link), 0);
        EXPECT_EQ(link, 0) << "down right after the reset";
        g_clockOffsetMs += 3'600'000;
        ASSERT_EQ(IptvRxDirectGetLanStatus(rx.ip.data(), &link), 0);
        EXPECT_EQ(link, heldDown ? 0 : 1) << "held down: " << heldDown;
        EXPECT_EQ(fleet_->device(rx.mac)->name, "RX-01");
    }
}

}  // namespace
