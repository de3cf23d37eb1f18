// The PC at 127.0.0.1 broadcasting to 127.255.255.255; devices from 127.0.0.10 on.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "base/services.h"
#include "fleet.h"
#include "net/transport.h"
#include "net_fixture.h"
#include "netns_guard.h"

namespace discoverytest {

// The all-ones address is the target for the MAC-addressed commands; the MAC inside the payload
// selects the unit.
inline const uint8_t kBroadcast[4] = {255, 255, 255, 255};

class LoopbackFleet : public ::testing::Test {
protected:
    // The PC side starts once per suite, and only inside a private network namespace; outside one
    // nothing is started.
    static void SetUpTestSuite() {
        if (!testsupport::InPrivateNetns()) return;
        IptvSilenceLog();
        const uint8_t local[4] = {127, 0, 0, 1};
        const uint8_t broadcast[4] = {127, 255, 255, 255};
        StartPc(local, broadcast);
    }
    static void TearDownTestSuite() {
        // Matches the condition in SetUpTestSuite so deinit only runs after a start.
        if (testsupport::InPrivateNetns()) IptvNetworkDeinit();
    }

    // Starts a fleet of the given devices answering on this host.
    void Start(const std::vector<SimDevice>& devices) {
        FleetOptions options;
        options.cipherKey = kKey;
        options.cipherIv = kIv;
        // A zero reboot duration keeps reboot commands from delaying the simulated unit.
        options.rebootDuration = std::chrono::milliseconds(0);
        fleet_ = std::make_unique<DeviceFleet>(options);
        fleet_->addDevices(devices);
        std::string error;
        ASSERT_TRUE(fleet_->start(&error)) << error;
    }
    void TearDown() override {
        // fleet_ stays null when a test never calls Start.
        if (fleet_) fleet_->stop();
    }

    std::vector<SimRequest> Requests(int32_t code) const {
        // Returns copies of the logged requests with the given code, in log order.
        std::vector<SimRequest> found;
        for (auto& r : fleet_->requestLog())
            if (r.code == code) found.push_back(r);
        return found;
    }

    std::unique_ptr<DeviceFleet> fleet_;
};

}  // namespace discoverytest
