// The PC on 127.0.0.1 and a simulated fleet on loopback, for the setup page and upgrade dialog
// tests. Only ever started inside a private network namespace.
#pragma once
#include <QApplication>
#include <QByteArray>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/services.h"
#include "commands/device_table.h"
#include "commands/discovery.h"
#include "fleet.h"
#include "net/transport.h"
#include "netns_guard.h"
#include "protocol/record.h"

namespace guisetuptest {

inline const std::string kKey = "0123456789abcdef0123456789ABCDEF";
inline const std::string kIv = "fedcba9876543210";

// The fleet's clock: real time plus an offset the test moves, so "the device is still writing"
// lasts exactly until the test says otherwise.
inline std::atomic<int64_t> gClockOffsetMs{0};
inline SimClock::time_point FakeNow() { return SimClock::now() + std::chrono::milliseconds(gClockOffsetMs.load()); }
inline void AdvanceClock(std::chrono::milliseconds by) { gClockOffsetMs += by.count(); }

class SimEnv {
public:
    ~SimEnv() { stop(); }

    static void startPcOnce() {
        static bool started = false;
        if (started) return;
        started = true;
        IptvSilenceLog();
        const uint8_t local[4] = {127, 0, 0, 1};
        const uint8_t broadcast[4] = {127, 255, 255, 255};
        const uint8_t mask[4] = {255, 0, 0, 0};
        IptvSetCipher(kKey, kIv);
        IptvNetworkInit(local);
        IptvSetSubnetMask(mask);
        IptvSetBroadcastIp(broadcast);
        IptvDecoderInit(2000);
    }

    // Starts the devices and fills both device tables with a scan.
    bool start(const std::vector<SimDevice>& devices,
               std::chrono::milliseconds upgradeDuration = std::chrono::hours(1)) {
        startPcOnce();
        FleetOptions options;
        options.cipherKey = kKey;
        options.cipherIv = kIv;
        options.rebootDuration = std::chrono::milliseconds(0);
        options.upgradeDuration = upgradeDuration;
        options.now = FakeNow;
        fleet_ = std::make_unique<DeviceFleet>(options);
        fleet_->addDevices(devices);
        if (!fleet_->start()) return false;
        IptvClearDeviceTable(1);
        IptvClearDeviceTable(0);
        IptvScanDevices(2, 0);
        fleet_->clearRequestLog();
        return true;
    }
    void stop() {
        if (fleet_) fleet_->stop();
        fleet_.reset();
    }
    DeviceFleet& fleet() { return *fleet_; }

    // The table entry as a page sees it.
    static DeviceInfo tableEntry(int isTx, int index) {
        const std::vector<DeviceInfo> table = CopyDeviceTable(isTx != 0);
        return index >= 0 && static_cast<size_t>(index) < table.size() ? table[static_cast<size_t>(index)]
                                                                       : DeviceInfo{};
    }

    // Logged requests as "code:payload-hex", leaving out the status poll's codes.
    std::vector<std::string> commands(const std::set<int32_t>& skip) const {
        std::vector<std::string> out;
        for (const SimRequest& r : fleet_->requestLog()) {
            if (skip.count(r.code)) continue;
            const QByteArray hex =
                QByteArray(reinterpret_cast<const char*>(r.payload.data()), static_cast<qsizetype>(r.payload.size()))
                    .toHex();
            out.push_back(std::to_string(r.code) + ":" + hex.toStdString());
        }
        return out;
    }

private:
    std::unique_ptr<DeviceFleet> fleet_;
};

inline void UseOffscreenPlatform() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

}  // namespace guisetuptest
