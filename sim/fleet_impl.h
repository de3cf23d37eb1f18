// The inside of DeviceFleet, shared by its parts: the devices under one lock, the socket loops
// that turn packets into requests, the routing of a request to the devices that hear it, the
// reply queues and the request log.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "device_commands.h"
#include "fleet.h"
#include "request_log.h"
#include "send_queue.h"

// One request as the devices see it.
struct Request {
    SimTransport transport;
    SimIpv4 sender;
    SimIpv4 destination;  // UDP: the address the datagram was sent to; TCP: our end
    uint16_t replyPort;
    int32_t code;
    std::vector<uint8_t> payload;
};

struct DeviceFleet::Impl {
    explicit Impl(FleetOptions o);

    FleetOptions options;
    mutable std::mutex mutex;  // devices and factory
    std::vector<SimDevice> devices;
    std::vector<SimDevice> factory;

    RequestLog log;

    int udpFd = -1;
    int tcpFd = -1;
    std::atomic<bool> stopping{false};
    std::atomic<bool> isRunning{false};
    std::thread udpThread;
    std::thread tcpThread;
    Outbox udpOut;
    Outbox tcpOut;
    std::vector<Outgoing> tcpReplies;  // under `mutex`: the TCP request's replies, sent once it is let go

    // Request routing (request_routing.cpp); the device calls need `mutex` held.
    SimDevice* find(const SimMac& mac);
    SimContext context(size_t index);
    void record(const Request& r, std::optional<SimMac> device);
    void reply(const SimDevice& d, const Request& r, const SimReply& answer, const SimFaults& faults);
    static bool addressedTo(const SimDevice& d, const Request& r);
    void offer(size_t index, const Request& r);
    void handle(const Request& r);

    // Socket loops (socket_loops.cpp).
    bool open(const uint8_t* bytes, int count, Request* r);
    void udpLoop();
    // The request's byte count in `bytes` (kept at its full size between requests), -1 when it failed.
    int readRequest(int fd, std::vector<uint8_t>& bytes);
    void tcpLoop();
};
