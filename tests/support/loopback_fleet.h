// A simulated fleet on loopback for a suite: the library's session and the devices, with the
// options' key. Header-only, so that only suites that link the simulator need it.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/services.h"
#include "fleet.h"
#include "loopback_session.h"

namespace testsupport {

// Null, with why, when the session or the fleet cannot start.
inline std::unique_ptr<DeviceFleet> StartLoopbackFleet(const FleetOptions& options, std::vector<SimDevice> devices,
                                                       std::string* error) {
    IptvSilenceLog();
    *error = StartLoopbackSession(options.cipherKey, options.cipherIv);
    if (!error->empty()) return nullptr;
    auto fleet = std::make_unique<DeviceFleet>(options);
    fleet->addDevices(std::move(devices));
    if (!fleet->start(error)) return nullptr;
    return fleet;
}

}  // namespace testsupport
