// A service on simulated devices on loopback, in-process, for the server's tests: TX-01 group 1,
// TX-02 group 2, RX-01 on 1, RX-02 on 2, scanned once; a fresh inventory and mode store per test.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "base/services.h"
#include "device_service.h"
#include "fleet.h"
#include "loopback_fleet.h"
#include "net/transport.h"
#include "netns_guard.h"

namespace fleettest {

namespace fs = std::filesystem;

inline const std::string kKey = "0123456789abcdef0123456789abcdef";
inline const std::string kIv = "fedcba9876543210";
constexpr int32_t kSetGroupId = 80;

class ServiceOnFleet : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        if (fleet_) {
            fleet_->stop();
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
            // TX-01 group 1, TX-02 group 2; RX-01 on 1, RX-02 on 2
            fleet_ = testsupport::StartLoopbackFleet(options, MakeSimFleet(2, 2), &error);
            ASSERT_TRUE(fleet_) << error;
        }
        for (const SimDevice& d : MakeSimFleet(2, 2)) {
            fleet_->setFaults(d.mac, SimFaults{});
            fleet_->update(d.mac, [&](SimDevice& now) { now.groupId = d.groupId; });
            devices_.push_back(d);
        }
        dir_ = fs::temp_directory_path() / ("corvane-service-fleet-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        Settings& settings = settings_;
        settings.cipherKey = kKey;
        settings.cipherIv = kIv;
        settings.inventoryPath = (dir_ / "inventory.sqlite").string();
        settings.modeStorePath = (dir_ / "modes.xml").string();
        service_ = std::make_unique<DeviceService>(settings, [this](const Notice& n) { notices_.push_back(n); });
        ASSERT_TRUE(service_->scan({}));
        ASSERT_EQ(service_->devices().size(), 4u);
        fleet_->clearRequestLog();
    }
    void TearDown() override {
        service_.reset();
        fs::remove_all(dir_);
    }

    Answer Run(const std::vector<std::string>& words) { return service_->run(words, {}); }
    std::string Mac(size_t index) const { return SimMacText(devices_[index].mac); }
    uint16_t GroupOf(size_t index) const { return fleet_->device(devices_[index].mac)->groupId; }
    size_t GroupWrites() const {
        size_t n = 0;
        for (const SimRequest& r : fleet_->requestLog()) n += r.code == kSetGroupId;
        return n;
    }

    static inline std::unique_ptr<DeviceFleet> fleet_;
    std::vector<SimDevice> devices_;  // TX-01, TX-02, RX-01, RX-02 as generated
    fs::path dir_;
    Settings settings_;
    std::unique_ptr<DeviceService> service_;
    std::vector<Notice> notices_;
};

}  // namespace fleettest
