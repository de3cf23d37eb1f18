// The control server's parts as its main() puts them together, on a thread of their own, with the
// MQTT bridge when asked for; and when the simulator saw the request a command caused.
#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include "net_asio.h"

#include "base/settings.h"
#include "control_server.h"
#include "device_service.h"
#include "fleet.h"
#include "mqtt_bridge.h"
#include "worker.h"

class InProcessServer {
public:
    // Exits the benchmark when the server or the bridge cannot start.
    InProcessServer(const Settings& settings, unsigned short port, int scanInterval, const MqttOptions* mqtt = nullptr);
    ~InProcessServer();
    InProcessServer(const InProcessServer&) = delete;
    InProcessServer& operator=(const InProcessServer&) = delete;

private:
    asio::io_context io_{1};
    Worker worker_;
    std::unique_ptr<DeviceService> service_;
    std::unique_ptr<MqttBridge> bridge_;
    std::unique_ptr<ControlServer> control_;
    std::thread thread_;
};

// When the first request to a device (not a discovery query) reached the simulator; the simulator
// stamps requests with the system clock.
std::optional<std::chrono::system_clock::time_point> WireTime(const DeviceFleet& fleet);
