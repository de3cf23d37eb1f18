// The fleet upgrade against the simulated fleet on loopback: the order on the wire, the outcomes of
// each device, the failure limit, stops and the settings an upgrade changes. Time the job and the
// fleet depend on is virtual (each clock read of the job moves it a little); a silent device costs
// the exchange's real 2.2 s.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/services.h"
#include "commands/firmware_upload.h"
#include "fleet.h"
#include "jobs/fleet_upgrade.h"
#include "loopback_session.h"
#include "net/transport.h"
#include "netns_guard.h"

namespace {

// The same key and IV are given to the loopback session and to the fleet, so the two sides share
// one cipher setting.
const std::string kKey = "0123456789abcdef0123456789abcdef";
const std::string kIv = "fedcba9876543210";
// Request codes used to filter the fleet's log: upgrade chunks and upgrade state reads.
constexpr int32_t kChunkCode = 37;
constexpr int32_t kStateCode = 39;
// Four receivers beside the single transmitter that MakeSimFleet(1, kRxCount) builds.
constexpr int kRxCount = 4;

using Phase = FleetUpgradePhase;

// Virtual time shared by the job and the fleet.
std::atomic<int64_t> g_virtualMs{0};
// Fixed once at static initialisation; virtual time is this base plus g_virtualMs.
const SimClock::time_point g_base = SimClock::now();
SimClock::time_point VirtualNow() { return g_base + std::chrono::milliseconds(g_virtualMs.load()); }

std::vector<uint8_t> Image(size_t size) {
    std::vector<uint8_t> image(size);
    // Byte i is (i * 13 + 7) truncated to 8 bits, for example 7 at i = 0 and 11 at i = 20, so a
    // lost or reordered chunk changes the stored image.
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 13 + 7);
    return image;
}

// The fleet and its initial devices are static: they are built by the first SetUp and shared by
// every test in the suite.
class FleetUpgrade : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        if (fleet_) {
            fleet_.reset();
            // The network is shut down only if a fleet was started.
            IptvNetworkDeinit();
        }
    }

    void SetUp() override {
        REQUIRE_PRIVATE_NETNS();
        if (!fleet_) {
            IptvSilenceLog();
            ASSERT_EQ(testsupport::StartLoopbackSession(kKey, kIv), "");
            FleetOptions options;
            options.cipherKey = kKey;
            options.cipherIv = kIv;
            // Two seconds of virtual time for a device to write an upgrade.
            options.upgradeDuration = std::chrono::milliseconds(2000);
            options.now = VirtualNow;
            fleet_ = std::make_unique<DeviceFleet>(options);
            initial_ = MakeSimFleet(1, kRxCount);  // TX 127.0.0.10, RX 127.0.0.11-14
            fleet_->addDevices(initial_);
            std::string error;
            ASSERT_TRUE(fleet_->start(&error)) << error;
        }
        // Each test starts from the initial device records, then from an empty log.
        for (const SimDevice& d : initial_) fleet_->update(d.mac, [&](SimDevice& now) { now = d; });
        freshLog();
    }

    // The fleet logs a request just after answering it: let the last ones land.
    static void settle() {
        // Polls every 50 ms until two reads of the log size agree, so it always waits at least 50
        // ms.
        size_t seen = fleet_->requestLog().size();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const size_t size = fleet_->requestLog().size();
            if (size == seen) break;
            seen = size;
        }
    }
    static void freshLog() {
        settle();
        fleet_->clearRequestLog();
    }

    static FleetUpgradeOptions Options() {
        FleetUpgradeOptions o;
        // Each clock read advances virtual time by 20 ms, and sleepFor advances it by the
        // requested amount without any real sleep.
        o.now = [] {
            g_virtualMs += 20;
            return VirtualNow();
        };
        o.sleepFor = [](std::chrono::milliseconds ms) { g_virtualMs += ms.count(); };
        o.answerWait = std::chrono::milliseconds(5000);
        return o;
    }

    // Pointers into initial_, kept in fleet order, so index i of the result matches device i of a
    // summary.
    static std::vector<const SimDevice*> Receivers() {
        std::vector<const SimDevice*> rx;
        for (const SimDevice& d : initial_)
            if (d.kind == SimKind::Rx) rx.push_back(&d);
        return rx;
    }
    static const SimDevice& Transmitter() { return initial_.front(); }

    // The label is the name followed by the dotted address, the form that appears in the refusal
    // messages.
    static std::vector<FleetUpgradeTarget> Targets(const std::vector<const SimDevice*>& devices) {
        std::vector<FleetUpgradeTarget> targets;
        for (const SimDevice* d : devices)
            targets.push_back({d->ip, d->kind == SimKind::Rx ? DirectFamily::Rx : DirectFamily::Tx,
                               d->name + " " + SimIpv4Text(d->ip)});
        return targets;
    }

    // Requests of one code in the order they arrived, by device.
    static std::vector<SimMac> Senders(const std::vector<SimRequest>& log, int32_t code) {
        std::vector<SimMac> macs;
        // Requests whose device is unknown are left out.
        for (const SimRequest& r : log)
            if (r.code == code && r.device) macs.push_back(*r.device);
        return macs;
    }

    static inline std::unique_ptr<DeviceFleet> fleet_;
    static inline std::vector<SimDevice> initial_;
};

TEST_F(FleetUpgrade, UploadsDoNotOverlapAndStateReadsGoBetweenChunks) {
    const auto rx = Receivers();
    // 16 chunks per device.
    const auto image = Image(16 * kUpgradeChunkBytes);
    const FleetUpgradeSummary summary = RunFleetUpgrade(UpgradeImage::Rx, image, Targets(rx), Options());
    settle();
    const std::vector<SimRequest> log = fleet_->requestLog();

    EXPECT_EQ(summary.text(), "4 done, 0 failed, 0 skipped");
    ASSERT_TRUE(summary.allDone());
    for (const SimDevice* d : rx) EXPECT_EQ(fleet_->device(d->mac)->upgrade.image, image) << d->name;

    // Each device's chunks form one run in the order of the list: no two uploads overlap.
    const std::vector<SimMac> chunks = Senders(log, kChunkCode);
    std::vector<SimMac> runs;
    // Collapses consecutive chunks from the same sender, so A A B B C gives A B C; any
    // interleaving of uploads would leave more runs than devices.
    for (const SimMac& m : chunks)
        if (runs.empty() || runs.back() != m) runs.push_back(m);
    ASSERT_EQ(runs.size(), rx.size());
    for (size_t i = 0; i < rx.size(); ++i) EXPECT_EQ(runs[i], rx[i]->mac);

    // The first device is read while the second one's chunks go out.
    std::vector<size_t> between;
    bool inSecond = false;
    size_t secondChunks = 0;
    // Tracks whether the latest chunk came from the second device and how many it has sent; a
    // state read of the first device seen before the sixteenth such chunk is recorded.
    for (const SimRequest& r : log) {
        if (!r.device) continue;
        if (r.code == kChunkCode) {
            inSecond = *r.device == rx[1]->mac;
            if (inSecond) ++secondChunks;
        }
        if (inSecond && secondChunks < 16 && r.code == kStateCode && *r.device == rx[0]->mac)
            between.push_back(secondChunks);
    }
    EXPECT_FALSE(between.empty()) << "no state read of the first device during the second upload";
}

TEST_F(FleetUpgrade, EachDeviceEndsWithItsOwnOutcome) {
    const auto rx = Receivers();
    // A finished device reports "done " followed by a firmware version, here the version of the
    // fourth receiver.
    const std::string kDone = "done " + rx[3]->firmwareVersion;
    SimFaults refuse;
    refuse.refuseChunkStatus = 240;
    SimFaults fails;
    fails.upgradeFails = true;
    SimFaults silent;
    silent.silent = true;
    fleet_->setFaults(rx[0]->mac, refuse);
    fleet_->setFaults(rx[1]->mac, fails);
    fleet_->setFaults(rx[2]->mac, silent);
    FleetUpgradeOptions options = Options();
    // Set high enough that the two failures do not stop the run.
    options.maxFailures = 10;
    auto targets = Targets(rx);
    // No simulated device has this address and it has no family, and it is expected to end skipped
    // (offline), like the silent receiver.
    targets.push_back({{127, 0, 0, 99}, std::nullopt, "never seen"});

    const FleetUpgradeSummary s = RunFleetUpgrade(UpgradeImage::Rx, Image(3 * kUpgradeChunkBytes), targets, options);

    struct Expected {
        Phase phase;
        std::string text;
    };
    const Expected expected[] = {
        {Phase::Failed, "failed: Invalid Firmware Type!"},
        {Phase::Failed, "failed: Firmware Upgrade Is Failed!"},
        {Phase::Skipped, "skipped (offline)"},
        {Phase::Done, kDone},
        {Phase::Skipped, "skipped (offline)"},
    };
    ASSERT_EQ(s.devices.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(s.devices[i].phase, expected[i].phase) << i;
        EXPECT_EQ(FleetUpgradeStateText(s.devices[i]), expected[i].text) << i;
    }
    EXPECT_EQ(s.devices[0].refusal, 240);
    EXPECT_EQ(s.devices[1].state, kUpgradeStateFailed);
    EXPECT_EQ(s.devices[3].versionBefore, rx[3]->firmwareVersion);
    EXPECT_EQ(s.text(), "1 done, 2 failed, 2 skipped");
    EXPECT_FALSE(s.allDone());
}

// K failures end the starting of uploads; a device that was already writing is followed to its end,
// and nothing at all reaches the devices skipped.
TEST_F(FleetUpgrade, FailureLimitStopsStartingUploads) {
    struct Case {
        const char* name;
        int maxFailures;
        std::vector<int> refusing;  // receivers whose chunks are refused
        std::vector<Phase> phases;
    };
    // With limit 1, the first refusal skips the rest; with limit 2 and receivers 0 and 2 refusing,
    // only receiver 3 is skipped; a single failure under limit 2 lets the others finish.
    const Case cases[] = {
        {"one failure of one allowed", 1, {0}, {Phase::Failed, Phase::Skipped, Phase::Skipped, Phase::Skipped}},
        {"two of two", 2, {0, 2}, {Phase::Failed, Phase::Done, Phase::Failed, Phase::Skipped}},
        {"one of two", 2, {1}, {Phase::Done, Phase::Failed, Phase::Done, Phase::Done}},
    };
    const auto rx = Receivers();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the faults left by the previous case.
        for (const SimDevice* d : rx) fleet_->setFaults(d->mac, {});
        for (int k : c.refusing) {
            SimFaults f;
            f.refuseChunkStatus = 241;
            fleet_->setFaults(rx[k]->mac, f);
        }
        freshLog();
        FleetUpgradeOptions options = Options();
        options.maxFailures = c.maxFailures;
        const FleetUpgradeSummary s =
            RunFleetUpgrade(UpgradeImage::Rx, Image(2 * kUpgradeChunkBytes), Targets(rx), options);
        settle();
        const std::vector<SimRequest> log = fleet_->requestLog();
        for (size_t i = 0; i < rx.size(); ++i) {
            EXPECT_EQ(s.devices[i].phase, c.phases[i]) << i << " " << FleetUpgradeStateText(s.devices[i]);
            if (c.phases[i] == Phase::Skipped) {
                // The skipped text names the limit, singular for 1, and a skipped device must not
                // appear anywhere in the log.
                EXPECT_EQ(FleetUpgradeStateText(s.devices[i]), "skipped (stopped after " +
                                                                   std::to_string(c.maxFailures) +
                                                                   (c.maxFailures == 1 ? " failure)" : " failures)"));
                EXPECT_TRUE(std::none_of(log.begin(), log.end(), [&](const SimRequest& r) {
                    return r.device == rx[i]->mac;
                })) << "a skipped device was sent something";
            }
        }
    }
}

TEST_F(FleetUpgrade, DeviceFailingWhileOthersUploadStopsTheRest) {
    const auto rx = Receivers();
    SimFaults fails;
    fails.upgradeFails = true;
    fleet_->setFaults(rx[0]->mac, fails);
    // The first device's 2 s of writing end while the third one uploads.
    const FleetUpgradeSummary s =
        RunFleetUpgrade(UpgradeImage::Rx, Image(64 * kUpgradeChunkBytes), Targets(rx), Options());
    // One failure reaches the default limit, since failureLimitReached is expected.
    EXPECT_EQ(s.failed, 1);
    EXPECT_TRUE(s.failureLimitReached);
    EXPECT_GE(s.skipped, 1) << s.text();
    // Those started before the failure was known ran to their end.
    for (size_t i = 1; i < rx.size(); ++i)
        EXPECT_TRUE(s.devices[i].phase == Phase::Done || s.devices[i].phase == Phase::Skipped) << i;
}

// Each case pairs an image with a device of another kind; the request count is checked once for
// all three runs, so none of them may send anything.
TEST_F(FleetUpgrade, ImageOfAnotherKindRefusesTheRunBeforeSendingAnything) {
    const auto rx = Receivers();
    struct Case {
        UpgradeImage image;
        std::vector<const SimDevice*> devices;
        std::string problem;
    };
    const Case cases[] = {
        {UpgradeImage::Rx,
         {rx[0], &Transmitter()},
         "the rx image is not for " + Transmitter().name + " 127.0.0.10: it is a transmitter"},
        {UpgradeImage::Encoder,
         {rx[1]},
         "the encoder image is not for " + rx[1]->name + " 127.0.0.12: it is a receiver"},
        {UpgradeImage::Tx, {rx[2]}, "the tx image is not for " + rx[2]->name + " 127.0.0.13: it is a receiver"},
    };
    for (const Case& c : cases) {
        const FleetUpgradeSummary s = RunFleetUpgrade(c.image, Image(100), Targets(c.devices), Options());
        // The refusal text names the image kind, the device label and what the device is.
        EXPECT_EQ(s.refused, c.problem);
        EXPECT_FALSE(s.allDone());
    }
    settle();
    EXPECT_EQ(fleet_->requestCount(), 0u);
}

// A stop request starts no further upload and ends the one under way between chunks; a device
// already writing is followed to its end.
TEST_F(FleetUpgrade, StopFollowsDevicesWritingAndStartsNoOther) {
    const auto rx = Receivers();
    const std::string kDone = "done " + rx[0]->firmwareVersion;
    struct Case {
        const char* name;
        size_t device;
        Phase at;
        int percent;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"once the first writes",
         0,
         Phase::Writing,
         0,
         {kDone, "skipped (stopped)", "skipped (stopped)", "skipped (stopped)"}},
        {"halfway through the second upload",
         1,
         Phase::Uploading,
         50,
         {kDone, "failed: stopped during the upload", "skipped (stopped)", "skipped (stopped)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::stop_source stop;
        FleetUpgradeOptions options = Options();
        options.maxFailures = 10;
        options.stop = stop.get_token();
        options.changed = [&](size_t i, const FleetUpgradeDevice& d) {
            if (i == c.device && d.phase == c.at && d.percent >= c.percent) stop.request_stop();
        };
        freshLog();
        const FleetUpgradeSummary s =
            RunFleetUpgrade(UpgradeImage::Rx, Image(8 * kUpgradeChunkBytes), Targets(rx), options);
        ASSERT_EQ(s.devices.size(), c.texts.size());
        for (size_t i = 0; i < c.texts.size(); ++i) EXPECT_EQ(FleetUpgradeStateText(s.devices[i]), c.texts[i]) << i;
        EXPECT_TRUE(s.stopped);
        settle();
        // The third receiver must never be contacted in either case.
        for (const SimRequest& r : fleet_->requestLog()) EXPECT_NE(r.device, rx[2]->mac);
        // The second receiver must never hold the whole eight-chunk image.
        EXPECT_LT(fleet_->device(rx[1]->mac)->upgrade.received, 8u * kUpgradeChunkBytes);
    }
}

// An upgrade that resets settings (here: while the device writes) is reported setting by setting and,
// when asked, written back.
TEST_F(FleetUpgrade, SettingsTheUpgradeChangedAreReportedAndRestored) {
    // While a device writes, the callback changes its name, baud rate and version; only name and
    // baud are reported as changed, and the new version shows in "done v2.1".
    const auto rx = Receivers();
    for (const bool restore : {false, true}) {
        SCOPED_TRACE(restore ? "restore" : "report only");
        // The first pass leaves "factory" settings behind, so each pass resets the devices first.
        for (const SimDevice& d : initial_) fleet_->update(d.mac, [&](SimDevice& now) { now = d; });
        freshLog();
        FleetUpgradeOptions options = Options();
        options.restoreSettings = restore;
        options.changed = [&](size_t i, const FleetUpgradeDevice& d) {
            if (d.phase != Phase::Writing) return;
            fleet_->update(rx[i]->mac, [](SimDevice& now) {
                now.name = "factory";
                now.baudRate = 9600;
                now.firmwareVersion = "2.1";
            });
        };
        // Two receivers and one chunk keep each pass short.
        const std::vector<const SimDevice*> two{rx[0], rx[1]};
        const FleetUpgradeSummary s =
            RunFleetUpgrade(UpgradeImage::Rx, Image(kUpgradeChunkBytes), Targets(two), options);
        ASSERT_TRUE(s.allDone()) << s.text();
        for (size_t i = 0; i < two.size(); ++i) {
            const FleetUpgradeDevice& d = s.devices[i];
            EXPECT_EQ(FleetUpgradeStateText(d), "done v2.1");
            EXPECT_EQ(d.versionBefore, two[i]->firmwareVersion);
            ASSERT_EQ(d.changed.size(), 2u);
            EXPECT_EQ(d.changed[0].field, "name");
            EXPECT_EQ(d.changed[0].before, two[i]->name);
            EXPECT_EQ(d.changed[0].after, "factory");
            EXPECT_EQ(d.changed[1].field, "baud");
            EXPECT_EQ(d.changed[1].after, "9600");
            const SimDevice now = *fleet_->device(two[i]->mac);
            // Restoring writes the original name and baud back; reporting only leaves the
            // upgrade's values.
            EXPECT_EQ(now.name, restore ? two[i]->name : "factory");
            EXPECT_EQ(now.baudRate, restore ? two[i]->baudRate : 9600u);
            EXPECT_EQ(d.restored.size(), restore ? 2u : 0u);
        }
    }
}

}  // namespace
