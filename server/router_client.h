// One router client's connection: reads blocks, hands them to the listener one at a time, and
// sends what the listener queues. Runs on the io_context's thread.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include "net_asio.h"

#include "router_blocks.h"

class RouterListener;

// Blocks read ahead of their answers; beyond it the client is not read until it catches up.
constexpr size_t kRouterPendingBlocks = 64;

class RouterClient : public std::enable_shared_from_this<RouterClient> {
public:
    RouterClient(RouterListener& listener, asio::ip::tcp::socket socket, uint64_t id);
    // Reads; blocks wait until ready() (the prelude is out first).
    void start();
    void ready();
    bool isReady() const { return ready_; }
    // Queued behind what is unsent; past the output limit (a client that does not read) it is closed.
    void send(const std::string& text);
    // The block under way is answered: the next one may go.
    void answered();
    void close();
    uint64_t id() const { return id_; }
    const std::string& peer() const { return peer_; }

private:
    void read();
    void next();
    void write();

    RouterListener& listener_;
    asio::ip::tcp::socket socket_;
    uint64_t id_;
    std::string peer_;
    RouterBlockReader reader_;
    std::array<char, 4096> buffer_{};
    std::deque<RouterBlock> pending_;
    std::string out_;
    std::string sending_;
    bool reading_ = false;
    bool writing_ = false;
    bool busy_ = false;
    bool ready_ = false;
    bool open_ = true;
};
