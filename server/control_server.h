// The line protocol over TCP: sessions, login, the commands answered on the network loop, and the
// hand-off of device commands to the worker. Everything here runs on the io_context's thread.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include "net_asio.h"

#include "answer.h"
#include "login_limits.h"

class DeviceService;
class LocalListener;
class QueryReader;
class Worker;
class Session;

struct ServerOptions {
    asio::ip::tcp::endpoint listen;
    std::string token;  // empty: no login
    int scanIntervalSeconds = 30;
    // With a token: a session that has not logged in by then is closed.
    std::chrono::milliseconds loginTimeout{10000};
    // A session that takes none of its unread output (over kOutputPauseBytes) for this long is closed.
    std::chrono::milliseconds stallTimeout{30000};
    LoginRules login;
    // The CLI on this PC comes in here (LocalListener); empty: no local socket.
    std::string localSocket;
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
    // Closes the listener and tells every session "error 503 shutting down"; done runs once they
    // are closed (at most kFarewellWait later). Pending device work is the caller's to stop.
    void stop(std::function<void()> done = {});
    // Thread-safe: queues the notice for every session with notify on.
    void publish(const Notice& notice);

    // For sessions.
    asio::io_context& io() { return io_; }
    const std::string& token() const { return options_.token; }
    const ServerOptions& options() const { return options_; }
    LoginLimits& logins() { return logins_; }
    Worker& worker() { return worker_; }
    DeviceService& service() { return service_; }
    QueryReader& reader() { return *reader_; }
    void closed(const std::shared_ptr<Session>& session);
    // On the loop: the allocator gives back, a moment later, what a burst of closes or a large
    // message freed.
    void trimSoon();
    // A turn of its own at the device worker, for one client.
    static uint64_t NewQueue();
    // Runs one command as a line session does: on the reader's thread when it needs no device, else
    // on the device worker in the client's turn, a device exchange a step. `lockOwner` names who a
    // `lock set` is for (empty: the line protocol). `answered` runs on the network loop; false when
    // the server is too busy to take it.
    bool run(uint64_t queue, std::vector<std::string> words, std::string lockOwner,
             std::function<void(const Answer&)> answered);
    // Called on the network loop with every notice, after the sessions got theirs.
    void onNotice(std::function<void(const Notice&)> listener) { noticeListener_ = std::move(listener); }

private:
    void accept();
    void openLocal();
    void admitLocal(asio::local::stream_protocol::socket socket, std::string peer);
    void scheduleScan();
    void postScan();
    void schedulePoll();
    void broadcast(const Notice& notice);
    void stopped();

    asio::io_context& io_;
    ServerOptions options_;
    Worker& worker_;
    DeviceService& service_;
    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer scanTimer_;
    asio::steady_timer pollTimer_;
    asio::steady_timer farewellTimer_;
    asio::steady_timer trimTimer_;
    bool trimArmed_ = false;
    std::set<std::shared_ptr<Session>> sessions_;
    LoginLimits logins_;
    std::function<void()> done_;
    std::function<void(const Notice&)> noticeListener_;
    std::unique_ptr<QueryReader> reader_;
    std::unique_ptr<LocalListener> local_;
    bool stopped_ = false;
};

// What the per-address limits count a client as: its IPv4 address (also when it comes mapped into
// IPv6), or its IPv6 /64 network, since one host may hold a whole /64.
std::string ClientKey(const asio::ip::address& address);

// True when the text names the same token; the time taken does not depend on where they differ.
bool TokenMatches(const std::string& given, const std::string& token);
