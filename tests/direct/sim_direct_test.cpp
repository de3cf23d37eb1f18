// Direct commands and uploads end to end: the real exchange, transport and cipher against the
// simulated fleet on loopback. Silent-device cases cost the exchange's real 2.2 s waits.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "base/services.h"
#include "commands/direct_command.h"
#include "commands/firmware_upload.h"
#include "commands/rx_direct.h"
#include "commands/tx_direct.h"
#include "fleet.h"
#include "jobs/device_settings.h"
#include "loopback_fleet.h"
#include "net/transport.h"
#include "netns_guard.h"
#include "protocol/record.h"

namespace {

const std::string kKey = "0123456789abcdef0123456789abcdef";
const std::string kIv = "fedcba9876543210";

uint32_t ReadBe32(const std::vector<uint8_t>& bytes, size_t at) { return ReadBigEndian32(bytes.data() + at); }

class Lines {
public:
    Lines() {
        IptvSetLogSink([this](LogStream, std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~Lines() { IptvSilenceLog(); }
    int count(const std::string& line) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count(lines_.begin(), lines_.end(), line));
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class SimDirect : public ::testing::Test {
protected:
    static void SetUpTestSuite() {}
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
            options.upgradeDuration = std::chrono::milliseconds(400);
            std::string error;
            fleet_ = testsupport::StartLoopbackFleet(options, MakeSimFleet(1, 1), &error);
            ASSERT_TRUE(fleet_) << error;
        }
        for (const SimDevice& d : fleet_->devices()) {
            SimDevice& mine = d.kind == SimKind::Tx ? tx_ : rx_;
            mine = d;
            fleet_->setFaults(d.mac, SimFaults{});
        }
        IptvSilenceLog();
    }

    SimDevice now(const SimDevice& d) const { return *fleet_->device(d.mac); }
    // The fleet logs a request just after queueing its reply, so the entry for the last request
    // of an earlier upload may still be on its way: let it land before starting a fresh log.
    void freshRequestLog() {
        size_t seen = fleet_->requestLog().size();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const size_t size = fleet_->requestLog().size();
            if (size == seen) break;
            seen = size;
        }
        fleet_->clearRequestLog();
    }
    void faults(const SimDevice& d, SimFaults f) { fleet_->setFaults(d.mac, f); }

    static inline std::unique_ptr<DeviceFleet> fleet_;
    SimDevice tx_, rx_;
};

// One set and one get per payload shape, the device's state checked in between.
TEST_F(SimDirect, EachPayloadShapeRoundTrips) {
    const uint8_t* rx = rx_.ip.data();
    const uint8_t* tx = tx_.ip.data();

    // 1 byte
    ASSERT_EQ(IptvRxDirectSetDhcpMode(rx, 1), 0);
    EXPECT_TRUE(now(rx_).dhcp);
    int dhcp = -1;
    ASSERT_EQ(IptvRxDirectGetDhcpMode(rx, &dhcp), 0);
    EXPECT_EQ(dhcp, 1);

    // 2 bytes big-endian
    ASSERT_EQ(IptvTxDirectSetGroupId(tx, 0x1234), 0);
    EXPECT_EQ(now(tx_).groupId, 0x1234);
    uint16_t group = 0;
    ASSERT_EQ(IptvTxDirectGetGroupId(tx, &group), 0);
    EXPECT_EQ(group, 0x1234);

    // 4 bytes
    ASSERT_EQ(IptvRxDirectSetUartBaudrate(rx, 57600), 0);
    EXPECT_EQ(now(rx_).baudRate, 57600u);
    int baud = 0;
    ASSERT_EQ(IptvRxDirectGetUartBaudrate(rx, &baud), 0);
    EXPECT_EQ(baud, 57600);

    // 12-byte IP settings (same address, so the device stays reachable)
    const uint8_t ip[12] = {rx[0], rx[1], rx[2], rx[3], 255, 0, 0, 0, 127, 0, 0, 254};
    ASSERT_EQ(IptvRxDirectSetIpAddress(rx, ip), 0);
    uint8_t ipRead[12] = {};
    ASSERT_EQ(IptvRxDirectGetIpAddress(rx, ipRead), 0);
    EXPECT_EQ(0, std::memcmp(ip, ipRead, 12));

    // 6-byte MAC
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    ASSERT_EQ(IptvTxDirectSetMacAddress(tx, mac), 0);
    uint8_t macRead[6] = {};
    ASSERT_EQ(IptvTxDirectGetMacAddress(tx, macRead), 0);
    EXPECT_EQ(0, std::memcmp(mac, macRead, 6));
    ASSERT_EQ(IptvTxDirectSetMacAddress(tx, tx_.mac.data()), 0);

    // 32-byte name, all 32 bytes used
    uint8_t name[32];
    std::iota(name, name + 32, uint8_t{'A'});
    ASSERT_EQ(IptvRxDirectSetDeviceName(rx, name), 0);
    uint8_t nameRead[32] = {};
    ASSERT_EQ(IptvRxDirectGetDeviceName(rx, nameRead), 0);
    EXPECT_EQ(0, std::memcmp(name, nameRead, 32));

    // selector + 16 bits
    ASSERT_EQ(IptvTxDirectSetVideoBitrate(tx, 2, 3000), 0);
    EXPECT_EQ(now(tx_).bitrateKbps[2], 3000);
    uint16_t kbps = 0;
    ASSERT_EQ(IptvTxDirectGetVideoBitrate(tx, 2, &kbps), 0);
    EXPECT_EQ(kbps, 3000);

    // selector + mode
    ASSERT_EQ(IptvTxDirectSetDownscaleMode(tx, 0, 2), 0);
    ASSERT_EQ(IptvTxDirectSetDownscaleMode(tx, 1, 2), 0);
    int fullHd = -1, hd = -1;
    ASSERT_EQ(IptvTxDirectGetDownscaleMode(tx, &fullHd, &hd), 0);
    EXPECT_EQ(fullHd, 2);
    EXPECT_EQ(hd, 2);

    // counted block
    const std::vector<uint8_t> block = {9, 8, 7, 6, 5};
    ASSERT_EQ(IptvRxDirectCommand498(rx, block.data(), static_cast<int>(block.size())), 0);
    uint8_t* blockRead = nullptr;
    int count = 0;
    ASSERT_EQ(IptvRxDirectCommand500(rx, &blockRead, &count), 0);
    ASSERT_EQ(count, 5);
    EXPECT_EQ(std::vector<uint8_t>(blockRead, blockRead + count), block);
    IptvFree(blockRead);

    // 64 bytes from byte 0: two versions
    uint8_t versions[64];
    ASSERT_EQ(IptvTxDirectGetFirmwareVersion(tx, versions), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(versions), tx_.firmwareVersion.c_str());
    EXPECT_STREQ(reinterpret_cast<const char*>(versions + 32), tx_.encoderVersion.c_str());
}

TEST_F(SimDirect, CodesFrom256MeanDifferentThingsToEachKind) {
    ASSERT_EQ(IptvTxDirectSetStreamOutputPath(tx_.ip.data(), 3), 0);
    ASSERT_EQ(IptvRxDirectSetScreenMode(rx_.ip.data(), 0), 0);
    int screen = -1;
    ASSERT_EQ(IptvRxDirectGetScreenMode(rx_.ip.data(), &screen), 0);
    EXPECT_EQ(screen, 0);
    EXPECT_EQ(now(tx_).outputPath, 3);
    // The receiver's screen-mode read, sent to a transmitter, sets its output path to 0; the bare
    // acknowledgement holds no byte 1 to read, so the command fails and its output stays.
    screen = -1;
    EXPECT_EQ(IptvRxDirectGetScreenMode(tx_.ip.data(), &screen), -1);
    EXPECT_EQ(screen, -1);
    EXPECT_EQ(now(tx_).outputPath, 0);
}

TEST_F(SimDirect, StatusAndShortReplyLeaveOutputsUntouched) {
    SimFaults refused;
    refused.ipReadStatus = 1;
    faults(rx_, refused);
    uint8_t ip[12];
    std::memset(ip, 0xA5, sizeof ip);
    EXPECT_EQ(IptvRxDirectGetIpAddress(rx_.ip.data(), ip), -1);
    EXPECT_EQ(std::vector<uint8_t>(ip, ip + 12), std::vector<uint8_t>(12, 0xA5));

    SimFaults cut;
    cut.codes = {271};
    cut.truncateReplyTo = 63;
    faults(tx_, cut);
    uint8_t versions[64];
    std::memset(versions, 0xA5, sizeof versions);
    EXPECT_EQ(IptvTxDirectGetFirmwareVersion(tx_.ip.data(), versions), -1);
    EXPECT_EQ(std::vector<uint8_t>(versions, versions + 64), std::vector<uint8_t>(64, 0xA5));
}

// How the exchange reduces each device behaviour to a result and a diagnostic line.
TEST_F(SimDirect, ExchangeFailureTable) {
    struct Case {
        const char* name;
        SimFaults faults;
        int result;
        const char* line;  // nullptr: no "command result" line
    };
    const auto with = [](auto set) {
        SimFaults f;
        f.codes = {19};
        set(f);
        return f;
    };
    const Case cases[] = {
        {"silent", with([](SimFaults& f) { f.silent = true; }), -1, "command result: -1\n"},
        {"device error", with([](SimFaults& f) { f.deviceError = true; }), -1, "command result: -2\n"},
        {"bad header", with([](SimFaults& f) { f.corruptHeaderChecksum = true; }), -1, "command result: -3\n"},
        {"bad data checksum then silence", with([](SimFaults& f) { f.corruptDataChecksum = true; }), -1,
         "command result: -1\n"},
        {"foreign reply first", with([](SimFaults& f) { f.foreignReplyFirst = true; }), 0, nullptr},
        {"answer in the second attempt", with([](SimFaults& f) { f.replyDelayMs = 1300; }), 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fleet_->update(rx_.mac, [](SimDevice& d) { d.groupId = 0x0102; });
        faults(rx_, c.faults);
        Lines lines;
        uint16_t group = 7;
        EXPECT_EQ(IptvRxDirectGetGroupId(rx_.ip.data(), &group), c.result);
        EXPECT_EQ(group, c.result == 0 ? 0x0102 : 7);
        for (int code : {-1, -2, -3}) {
            const std::string line = "command result: " + std::to_string(code) + "\n";
            EXPECT_EQ(lines.count(line), c.line && line == c.line ? 1 : 0) << line;
        }
    }
}

TEST_F(SimDirect, UploadWritesTheImageAndFollowsTheUpgrade) {
    std::vector<uint8_t> image(20000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i % 253);
    freshRequestLog();
    UpgradeProgress progress;
    EXPECT_EQ(IptvRxDirectUploadFirmware(rx_.ip.data(), image.data(), 20000, 1, &progress), 0);
    EXPECT_EQ(progress.state, kUpgradeStateDone);
    EXPECT_EQ(progress.position, 16384);
    const SimDevice after = now(rx_);
    EXPECT_EQ(after.upgrade.image, image);
    EXPECT_EQ(after.upgrade.chunks, 3);

    fleet_->waitForRequests(4, std::chrono::seconds(2));  // three chunks and at least one state read
    std::vector<uint32_t> offsets;
    int stateReads = 0;
    for (const SimRequest& r : fleet_->requestLog()) {
        if (r.code == 37) {
            ASSERT_GE(r.payload.size(), 13u);
            EXPECT_EQ(ReadBe32(r.payload, 1), 20000u);
            offsets.push_back(ReadBe32(r.payload, 5));
        }
        stateReads += r.code == 39;
    }
    EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 8192, 16384}));
    EXPECT_GE(stateReads, 1);

    SimFaults fails;
    fails.upgradeFails = true;
    faults(tx_, fails);
    EXPECT_EQ(IptvTxDirectUploadFirmware(tx_.ip.data(), kImageKindEncoder, image.data(), 100, 1, &progress), 0);
    EXPECT_EQ(progress.state, kUpgradeStateFailed);
    EXPECT_EQ(now(tx_).upgrade.imageKind, kImageKindEncoder);
}

void NoSleep(uint32_t) {}

TEST_F(SimDirect, UploadFailures) {
    struct Case {
        const char* name;
        SimFaults faults;
        int size;
        int result;
        int32_t state;
        int chunks;
        int stateReads;
    };
    const auto with = [](auto set) {
        SimFaults f;
        set(f);
        return f;
    };
    std::vector<uint8_t> image(20000, 0x5A);
    const Case cases[] = {
        {"refused chunk", with([](SimFaults& f) { f.refuseChunkStatus = 240; }), 20000, 0, 240, 1, 0},
        {"second chunk at a wrong position", with([](SimFaults& f) {
             f.refuseChunkStatus = 242;
             f.refuseChunkOffset = 8192;
         }),
         20000, 0, 242, 2, 0},
        {"chunk never answered", with([](SimFaults& f) {
             f.codes = {37};
             f.silent = true;
         }),
         100, -1, 238, 5, 0},
        {"silent after the last chunk", with([](SimFaults& f) {
             f.codes = {39};
             f.silent = true;
         }),
         100, 0, 239, 1, 5},
        {"nothing to send", SimFaults{}, 0, -1, 238, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        faults(tx_, c.faults);
        freshRequestLog();
        UpgradeProgress progress;
        EXPECT_EQ(IptvTxDirectUploadFirmware(tx_.ip.data(), kImageKindTxFirmware, image.data(), c.size, 1, &progress,
                                             NoSleep),
                  c.result);
        EXPECT_EQ(progress.state, c.state);
        fleet_->waitForRequests(static_cast<size_t>(c.chunks + c.stateReads), std::chrono::seconds(2));
        int chunks = 0, reads = 0;
        for (const SimRequest& r : fleet_->requestLog()) {
            chunks += r.code == 37;
            reads += r.code == 39;
        }
        EXPECT_EQ(chunks, c.chunks);
        EXPECT_EQ(reads, c.stateReads);
    }
}

// A device that is away costs one read's wait, not one per setting.
TEST_F(SimDirect, ReadSequenceStopsAtTheFirstUnansweredRead) {
    SimFaults silent;
    silent.silent = true;
    for (const bool tx : {true, false}) {
        SCOPED_TRACE(tx ? "tx" : "rx");
        const SimDevice& device = tx ? tx_ : rx_;
        faults(device, silent);
        freshRequestLog();
        std::vector<std::string> failed;
        if (tx) {
            TxDeviceSettings settings;
            failed = ReadTxDeviceSettings(device.ip.data(), settings);
        } else {
            RxDeviceSettings settings;
            failed = ReadRxDeviceSettings(device.ip.data(), settings);
        }
        EXPECT_EQ(failed.size(), tx ? 13u : 11u);
        fleet_->waitForRequests(2, std::chrono::milliseconds(300));
        EXPECT_EQ(fleet_->requestLog().size(), 1u);
    }
    // A read that is answered but refused does not end the sequence.
    SimFaults refused;
    refused.ipReadStatus = 1;
    faults(rx_, refused);
    freshRequestLog();
    RxDeviceSettings settings;
    EXPECT_EQ(ReadRxDeviceSettings(rx_.ip.data(), settings), std::vector<std::string>{"ipSetup"});
}

}  // namespace
