// Replies waiting for their send time (a device's reply delay), sent in order by one thread per
// transport.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "sim_types.h"

struct Outgoing {
    std::chrono::steady_clock::time_point due;
    uint64_t sequence = 0;
    SimIpv4 from{};
    SimIpv4 to{};
    uint16_t port = 0;
    std::vector<uint8_t> bytes;
    bool operator>(const Outgoing& other) const {
        return due != other.due ? due > other.due : sequence > other.sequence;
    }
};

class Outbox {
public:
    using Sender = std::function<void(const Outgoing&)>;
    explicit Outbox(Sender sender) : sender_(std::move(sender)) {}
    ~Outbox() { stop(); }
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    void start();
    // Ends the thread; what was not sent yet is dropped.
    void stop();
    void post(Outgoing item);
    // Sends in the caller's thread when the item is due and nothing is queued or being sent, so
    // order holds and a reply due now skips a thread's wake-up; queues it otherwise.
    void sendOrPost(Outgoing item);

private:
    void run();

    Sender sender_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::priority_queue<Outgoing, std::vector<Outgoing>, std::greater<>> queue_;
    uint64_t next_ = 0;
    bool stopping_ = false;
    bool sending_ = false;
    std::thread thread_;
};
