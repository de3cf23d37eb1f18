// The line protocol over TCP: sessions, login, the commands answered on the network loop, and the
// hand-off of device commands to the worker. Everything here runs on the io_context's thread.
#pragma once
#include <asio.hpp>
#include <memory>
#include <set>
#include <string>

#include "answer.h"

class DeviceService;
class QueryReader;
class Worker;
class Session;

struct ServerOptions {
    asio::ip::tcp::endpoint listen;
    std::string token;  // empty: no login
    int scanIntervalSeconds = 30;
};

constexpr size_t kMaxSessions = 256;

class ControlServer {
public:
    // Opens a second inventory connection for the commands that need no device; throws
    // InventoryError when it cannot.
    ControlServer(asio::io_context& io, ServerOptions options, Worker& worker, DeviceService& service);
    ~ControlServer();
    // Binds and starts accepting, scanning and watching the event log; false with why.
    bool start(std::string* error);
    // Closes the listener and every session; pending device work is the caller's to stop.
    void stop();
    // Thread-safe: queues the notice for every session with notify on.
    void publish(const Notice& notice);

    // For sessions.
    asio::io_context& io() { return io_; }
    const std::string& token() const { return options_.token; }
    Worker& worker() { return worker_; }
    DeviceService& service() { return service_; }
    QueryReader& reader() { return *reader_; }
    void closed(const std::shared_ptr<Session>& session) { sessions_.erase(session); }

private:
    void accept();
    void scheduleScan();
    void postScan();
    void schedulePoll();
    void broadcast(const Notice& notice);

    asio::io_context& io_;
    ServerOptions options_;
    Worker& worker_;
    DeviceService& service_;
    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer scanTimer_;
    asio::steady_timer pollTimer_;
    std::set<std::shared_ptr<Session>> sessions_;
    std::unique_ptr<QueryReader> reader_;
    bool stopped_ = false;
};

// True when the text names the same token; the time taken does not depend on where they differ.
bool TokenMatches(const std::string& given, const std::string& token);
