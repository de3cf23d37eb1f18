#include "in_process_server.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "protocol/device_info.h"

InProcessServer::InProcessServer(const Settings& settings, unsigned short port, int scanInterval,
                                 const MqttOptions* mqtt) {
    ServerOptions options;
    options.listen = {asio::ip::make_address("127.0.0.1"), port};
    options.scanIntervalSeconds = scanInterval;
    service_ = std::make_unique<DeviceService>(settings, [this](const Notice& n) {
        if (control_) control_->publish(n);
        if (bridge_) bridge_->notice(n);
    });
    if (mqtt) bridge_ = std::make_unique<MqttBridge>(*mqtt, worker_, *service_);
    control_ = std::make_unique<ControlServer>(io_, options, worker_, *service_);
    std::string error;
    if ((bridge_ && !bridge_->start(&error)) || !control_->start(&error)) {
        std::fprintf(stderr, "server: %s\n", error.c_str());
        std::exit(1);
    }
    thread_ = std::thread([this] { io_.run(); });
}

InProcessServer::~InProcessServer() {
    asio::post(io_, [this] {
        control_->stop();
        io_.stop();
    });
    thread_.join();
    if (bridge_) bridge_->stop();
    worker_.stop();
}

std::optional<std::chrono::system_clock::time_point> WireTime(const DeviceFleet& fleet) {
    if (!fleet.waitForRequests(1, std::chrono::seconds(5))) return std::nullopt;
    for (int tries = 0; tries < 500; ++tries) {
        for (const SimRequest& r : fleet.requestLog())
            if (r.device && r.code != kDiscoveryQueryCode) return r.time;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
}
