#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <stop_token>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "commands/device_table.h"
#include "commands/discovery.h"
#include "loopback_env.h"
#include "protocol/envelope.h"
#include "protocol/record.h"

namespace discoverytest {
namespace {

class Scan : public LoopbackFleet {
protected:
    void SetUp() override {
        IptvClearDeviceTable(1);
        IptvClearDeviceTable(0);
    }
    // Sends raw bytes to the PC's UDP reply port from another program's socket.
    static void SendToPc(const std::vector<uint8_t>& bytes) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in pc{};
        pc.sin_family = AF_INET;
        pc.sin_port = htons(kPcUdpPort);
        pc.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&pc), sizeof pc);
        close(fd);
    }
    // A device's UDP envelope around record bytes, sealed with the fleet's key.
    static std::vector<uint8_t> Sealed(const std::vector<uint8_t>& record) {
        std::vector<uint8_t> cipher(kCipherBufferSize);
        const uint8_t device[4] = {127, 0, 0, 99};
        const int n =
            IptvSealPacket(device, kDeviceUdpPort, record.data(), static_cast<int>(record.size()), cipher.data(),
                           reinterpret_cast<const uint8_t*>(kKey.data()), reinterpret_cast<const uint8_t*>(kIv.data()));
        cipher.resize(static_cast<size_t>(n));
        return cipher;
    }
    static std::vector<DeviceInfo> Table(int isTx) { return CopyDeviceTable(isTx != 0); }
};

TEST_F(Scan, QueryCyclesAndRulesFollowScanTimeAndType) {
    REQUIRE_PRIVATE_NETNS();
    Start(MakeSimFleet(1, 1));
    struct Case {
        int deviceType;
        int scanTimeMs;
        size_t queries;
        uint8_t filterByType;
        uint8_t queriedType;
        size_t tx, rx;
    };
    const std::vector<Case> cases = {
        {2, 3000, 4, 0, 0, 1, 1},
        {0, 500, 1, 1, 0, 0, 1},
        {1, 0, 1, 1, 1, 1, 0},
        {2, -1, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        fleet_->clearRequestLog();
        IptvClearDeviceTable(1);
        IptvClearDeviceTable(0);
        IptvScanDevices(c.deviceType, c.scanTimeMs);
        const auto queries = Requests(kDiscoveryQueryCode);
        EXPECT_EQ(queries.size(), c.queries) << c.scanTimeMs;
        for (const auto& q : queries) {
            const std::vector<uint8_t> expected = {c.filterByType, c.queriedType, 0, 0, 0, 0, 0, 0, 0, 0};
            EXPECT_EQ(q.payload, expected);
        }
        EXPECT_EQ(Table(1).size(), c.tx) << c.deviceType;
        EXPECT_EQ(Table(0).size(), c.rx) << c.deviceType;
    }
}

TEST_F(Scan, MixedFleetIsFiledAndSorted) {
    REQUIRE_PRIVATE_NETNS();
    auto devices = MakeSimFleet(12, 20);
    for (size_t k = 0; k < devices.size(); ++k) {
        devices[k].groupId = static_cast<uint16_t>((k * 7) % 4);  // ties on purpose
        devices[k].deviceId = static_cast<uint8_t>((k * 5) % 6);
    }
    Start(devices);
    IptvScanDevices(2, 0);
    const auto tx = Table(1);
    const auto rx = Table(0);
    ASSERT_EQ(tx.size(), 12u);
    ASSERT_EQ(rx.size(), 20u);
    const auto txKey = [](const DeviceInfo& e) {
        return std::make_tuple(e.groupId, e.ipAddress[0], e.ipAddress[1], e.ipAddress[2], e.ipAddress[3]);
    };
    const auto rxKey = [](const DeviceInfo& e) {
        return std::make_tuple(e.deviceId, e.groupId, e.ipAddress[0], e.ipAddress[1], e.ipAddress[2], e.ipAddress[3]);
    };
    EXPECT_TRUE(std::is_sorted(tx.begin(), tx.end(), [&](auto& a, auto& b) { return txKey(a) < txKey(b); }));
    EXPECT_TRUE(std::is_sorted(rx.begin(), rx.end(), [&](auto& a, auto& b) { return rxKey(a) < rxKey(b); }));
    for (const SimDevice& d : devices) {
        const auto& table = d.kind == SimKind::Tx ? tx : rx;
        const auto found = std::find_if(table.begin(), table.end(), [&](const DeviceInfo& e) {
            return std::memcmp(e.macAddress, d.mac.data(), 6) == 0;
        });
        ASSERT_NE(found, table.end()) << SimMacText(d.mac);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(found->name),
                              strnlen(reinterpret_cast<const char*>(found->name), 32)),
                  d.name);
        EXPECT_EQ(found->groupId, d.groupId);
        EXPECT_EQ(found->deviceId, d.deviceId);
        EXPECT_EQ(found->commandPort, 9001);
        EXPECT_EQ(std::memcmp(found->ipAddress, d.ip.data(), 4), 0);
    }
}

TEST_F(Scan, DeviceRenamedBetweenCyclesIsFiledTwice) {
    REQUIRE_PRIVATE_NETNS();
    const auto devices = MakeSimFleet(0, 2);
    Start(devices);
    std::thread scan([] { IptvScanDevices(2, 1000); });  // two cycles, a second apart at least
    ASSERT_TRUE(fleet_->waitForRequests(1, std::chrono::seconds(5)));
    // The first cycle's replies leave at once; the next query follows a second of silence.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fleet_->update(devices[0].mac, [](SimDevice& d) { d.name = "renamed"; });
    scan.join();
    const auto rx = Table(0);
    EXPECT_EQ(rx.size(), 3u);
    EXPECT_EQ(
        std::count_if(rx.begin(), rx.end(),
                      [&](const DeviceInfo& e) { return std::memcmp(e.macAddress, devices[0].mac.data(), 6) == 0; }),
        2);
}

TEST_F(Scan, StopEndsALongScanAndKeepsWhatWasFound) {
    REQUIRE_PRIVATE_NETNS();
    Start(MakeSimFleet(2, 3));
    std::stop_source stop;
    const auto started = std::chrono::steady_clock::now();
    std::thread scan([token = stop.get_token()] { IptvScanDevices(2, 30000, token); });
    ASSERT_TRUE(fleet_->waitForRequests(1, std::chrono::seconds(5)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.request_stop();
    scan.join();
    // Well before the 31 cycles: within a tenth of a second of the stop, plus slack.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    EXPECT_EQ(fleet_->requestLog().size(), 1u);
    EXPECT_EQ(Table(1).size(), 2u);
    EXPECT_EQ(Table(0).size(), 3u);
}

// Packets that are no device's reply (undecodable junk, another record) do not hold a cycle open;
// only device replies extend it.
TEST_F(Scan, JunkDatagramsDoNotKeepTheScanOpen) {
    REQUIRE_PRIVATE_NETNS();
    Start(MakeSimFleet(1, 1));
    std::atomic<bool> scanning{true};
    std::thread junk([&] {
        CommandSet other;
        uint8_t data[3] = {1, 2, 3};
        other.code = 0x0101;
        other.data = data;
        other.length = 3;
        CommandStream stream;
        IptvEncodeCommand(&other, &stream);
        const std::vector<uint8_t> foreign = Sealed(std::vector<uint8_t>(stream.buffer, stream.buffer + stream.length));
        IptvFreeCommandStream(&stream);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(12);
        for (int k = 0; scanning && std::chrono::steady_clock::now() < giveUp; ++k) {
            SendToPc(k % 2 ? foreign : std::vector<uint8_t>(48, static_cast<uint8_t>(k)));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    IptvScanDevices(2, 0);
    const auto took = std::chrono::steady_clock::now() - start;
    scanning = false;
    junk.join();
    EXPECT_LT(took, std::chrono::seconds(4)) << "a one-cycle scan was held open by junk";
    EXPECT_EQ(Table(1).size(), 1u);
    EXPECT_EQ(Table(0).size(), 1u);
}

TEST(ScanDeadline, IsTheCyclesPlusTheStatedOverrun) {
    using std::chrono::milliseconds;
    EXPECT_EQ(IptvScanDeadline(0), milliseconds(1000) + kScanOverrun);
    EXPECT_EQ(IptvScanDeadline(3000), milliseconds(4000) + kScanOverrun);
    EXPECT_EQ(IptvScanDeadline(-1), kScanOverrun);
}

// A datagram holding only the start of a record must not swallow the next sender's reply.
TEST_F(Scan, BrokenDatagramDoesNotHideTheNextDevice) {
    REQUIRE_PRIVATE_NETNS();
    Start(MakeSimFleet(1, 0));
    std::vector<uint8_t> data(52, 0);
    data[40] = 1;
    CommandSet reply;
    reply.code = kDiscoveryReplyCode;
    reply.data = data.data();
    reply.length = 52;
    CommandStream stream;
    IptvEncodeCommand(&reply, &stream);
    SendToPc(Sealed(std::vector<uint8_t>(stream.buffer, stream.buffer + 20)));  // header says 53 bytes follow
    IptvFreeCommandStream(&stream);
    IptvScanDevices(2, 0);
    EXPECT_EQ(Table(1).size(), 1u);
}

// A scan stopped before a late device answered; the device is routed; the next scan must file it
// once, as it is now, not also as the stopped scan's reply still on its way has it.
TEST_F(Scan, AStoppedScansLateRepliesAreNotFiledByTheNext) {
    REQUIRE_PRIVATE_NETNS();
    auto devices = MakeSimFleet(0, 1);
    devices[0].faults.replyDelayMs = 300;
    devices[0].faults.codes = {kDiscoveryQueryCode};
    Start(devices);
    const SimMac mac = devices[0].mac;
    const uint16_t after = static_cast<uint16_t>(devices[0].groupId + 1);
    auto stoppedScan = [&](const std::function<bool()>& until) {
        std::stop_source stop;
        std::thread scan([token = stop.get_token()] { IptvScanDevices(2, 1000, token); });
        for (int k = 0; k < 300 && !until(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop.request_stop();
        scan.join();
    };
    stoppedScan([&] { return fleet_->requestCount() > 0; });
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(Table(0).empty());
    fleet_->update(mac, [&](SimDevice& d) { d.groupId = after; });
    IptvDiscardReplies(stopped + std::chrono::milliseconds(600));
    // Read on, the stopped scan's reply would be filed first, as a second entry.
    stoppedScan([&] {
        const auto rx = Table(0);
        return std::any_of(rx.begin(), rx.end(), [&](const DeviceInfo& e) { return e.groupId == after; });
    });
    const auto rx = Table(0);
    ASSERT_EQ(rx.size(), 1u);
    EXPECT_EQ(rx[0].groupId, after);
}

}  // namespace
}  // namespace discoverytest
