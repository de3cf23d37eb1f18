// A fleet of virtual TX and RX units that answer the PC as real devices do, in-process or in the
// corvane-devsim executable. Thread-safe: tests read and change devices while the fleet runs.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim_types.h"

class DeviceFleet {
public:
    explicit DeviceFleet(FleetOptions options);
    ~DeviceFleet();  // stops
    DeviceFleet(const DeviceFleet&) = delete;
    DeviceFleet& operator=(const DeviceFleet&) = delete;

    void addDevice(SimDevice device);  // the device's state now is its factory default
    void addDevices(const std::vector<SimDevice>& devices);

    // Binds UDP *:9002 and TCP *:9001 and starts answering. False with a reason on failure.
    bool start(std::string* error = nullptr);
    void stop();
    bool running() const;

    size_t size() const;
    std::vector<SimDevice> devices() const;  // snapshot
    std::optional<SimDevice> device(const SimMac& mac) const;
    // Runs change on the device under the fleet's lock; false when no device has that MAC.
    bool update(const SimMac& mac, const std::function<void(SimDevice&)>& change);
    bool setFaults(const SimMac& mac, const SimFaults& faults);

    std::vector<SimRequest> requestLog() const;
    void clearRequestLog();
    size_t requestCount() const;  // requests logged since start or the last clear
    // Blocks until at least count requests are logged or the wait ends; true when they are.
    bool waitForRequests(size_t count, std::chrono::milliseconds wait) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
