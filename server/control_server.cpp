#include "control_server.h"

#include <algorithm>
#include <atomic>
#include <utility>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "device_service.h"
#include "local_listener.h"
#include "query_reader.h"
#include "server_log.h"
#include "session.h"
#include "worker.h"

namespace {
// How often the event log is read for changes another program recorded.
constexpr auto kPollInterval = std::chrono::seconds(1);
// A client that does not take its "error 503 shutting down" does not hold up the stop.
constexpr auto kFarewellWait = std::chrono::milliseconds(100);
constexpr auto kTrimDelay = std::chrono::seconds(1);

// Refused before a session exists; the socket is new, so the line fits its buffer and the write
// does not wait.
void Refuse(asio::ip::tcp::socket& socket, const std::string& line) {
    asio::error_code ignored;
    socket.non_blocking(true, ignored);
    socket.write_some(asio::buffer(line + "\r\n"), ignored);
    socket.close(ignored);
}
}  // namespace

std::string ClientKey(const asio::ip::address& address) {
    if (address.is_v4()) return address.to_v4().to_string();
    const asio::ip::address_v6 v6 = address.to_v6();
    if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
    asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return asio::ip::address_v6(bytes).to_string() + "/64";
}

bool TokenMatches(const std::string& given, const std::string& token) {
    unsigned char diff = given.size() == token.size() ? 0 : 1;
    for (size_t k = 0; k < given.size(); ++k) diff |= static_cast<unsigned char>(given[k] ^ token[k % token.size()]);
    return diff == 0 && !token.empty();
}

ControlServer::ControlServer(asio::io_context& io, ServerOptions options, Worker& worker, DeviceService& service)
    : io_(io),
      options_(std::move(options)),
      worker_(worker),
      service_(service),
      acceptor_(io),
      scanTimer_(io),
      pollTimer_(io),
      farewellTimer_(io),
      trimTimer_(io),
      logins_(options_.login),
      reader_(std::make_unique<QueryReader>(service.settings())) {}

ControlServer::~ControlServer() = default;

bool ControlServer::start(std::string* error) {
    asio::error_code ec;
    acceptor_.open(options_.listen.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor_.bind(options_.listen, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        *error = "cannot listen on " + options_.listen.address().to_string() + ":" +
                 std::to_string(options_.listen.port()) + ": " + ec.message();
        return false;
    }
    ServerLog("listening on " + options_.listen.address().to_string() + ":" + std::to_string(options_.listen.port()) +
              (options_.token.empty() ? "" : " (login required)"));
    accept();
    openLocal();
    postScan();
    scheduleScan();
    schedulePoll();
    return true;
}

void ControlServer::stop(std::function<void()> done) {
    if (stopped_) return;
    stopped_ = true;
    done_ = std::move(done);
    asio::error_code ec;
    acceptor_.close(ec);
    if (local_) local_->stop();
    scanTimer_.cancel();
    pollTimer_.cancel();
    const auto all = sessions_;
    for (const auto& s : all) s->farewell("error " + std::to_string(kErrBusy) + " shutting down");
    if (sessions_.empty()) return stopped();
    farewellTimer_.expires_after(kFarewellWait);
    farewellTimer_.async_wait([this](asio::error_code e) {
        if (e) return;
        const auto rest = sessions_;
        for (const auto& s : rest) s->close();
    });
}

void ControlServer::closed(const std::shared_ptr<Session>& session) {
    sessions_.erase(session);
    trimSoon();
    if (stopped_ && sessions_.empty()) stopped();
}

// The allocator keeps what many sessions freed at once; a service that runs for months gives it back,
// once for a burst of closes.
void ControlServer::trimSoon() {
#ifdef __GLIBC__
    if (trimArmed_ || stopped_) return;
    trimArmed_ = true;
    trimTimer_.expires_after(kTrimDelay);
    trimTimer_.async_wait([this](asio::error_code ec) {
        trimArmed_ = false;
        if (!ec) malloc_trim(0);
    });
#endif
}

void ControlServer::stopped() {
    farewellTimer_.cancel();
    trimTimer_.cancel();
    if (auto done = std::exchange(done_, {})) asio::post(io_, std::move(done));
}

void ControlServer::accept() {
    acceptor_.async_accept([this](asio::error_code ec, asio::ip::tcp::socket socket) {
        if (stopped_) return;
        if (!ec) {
            asio::error_code peerError;
            const auto remote = socket.remote_endpoint(peerError);
            const std::string client = peerError ? "?" : ClientKey(remote.address());
            const bool needsLogin = !options_.token.empty();
            if (sessions_.size() >= kMaxSessions) {
                Refuse(socket, "error 503 too many sessions");
            } else if (needsLogin && !logins_.admit(client, std::chrono::steady_clock::now())) {
                Refuse(socket, "error 503 too many sessions from " + client + " waiting for a login");
            } else {
                auto session = std::make_shared<Session>(*this, std::move(socket), client, needsLogin);
                sessions_.insert(session);
                session->start();
            }
        }
        accept();
    });
}

// Without it the CLI on this PC only learns that the ports are in use; the server runs on.
void ControlServer::openLocal() {
    if (options_.localSocket.empty()) return;
    local_ = std::make_unique<LocalListener>(io_, options_.localSocket,
                                             [this](asio::local::stream_protocol::socket socket, std::string peer) {
                                                 admitLocal(std::move(socket), std::move(peer));
                                             });
    std::string why;
    if (local_->start(&why)) return;
    ServerLog("no local socket: " + why);
    local_.reset();
}

void ControlServer::admitLocal(asio::local::stream_protocol::socket socket, std::string peer) {
    if (stopped_) return;
    if (sessions_.size() >= kMaxSessions) {
        asio::error_code ignored;
        socket.non_blocking(true, ignored);
        socket.write_some(asio::buffer(std::string("error 503 too many sessions\r\n")), ignored);
        return;
    }
    auto session = std::make_shared<Session>(*this, std::move(socket), std::move(peer));
    sessions_.insert(session);
    session->start();
}

void ControlServer::scheduleScan() {
    scanTimer_.expires_after(std::chrono::seconds(options_.scanIntervalSeconds));
    scanTimer_.async_wait([this](asio::error_code ec) {
        if (ec || stopped_) return;
        postScan();
        scheduleScan();
    });
}

void ControlServer::postScan() {
    // A scan already waiting or running is enough.
    worker_.postBackground([this](const std::stop_token& stop) {
        const bool finished = service_.scan(stop);
        if (finished) service_.pollEvents();
        return finished;
    });
}

void ControlServer::schedulePoll() {
    pollTimer_.expires_after(kPollInterval);
    pollTimer_.async_wait([this](asio::error_code ec) {
        if (ec || stopped_) return;
        if (worker_.pending() == 0) worker_.post([this](const std::stop_token&) { service_.pollEvents(); });
        for (const std::string& line : logins_.dueLog(std::chrono::steady_clock::now())) ServerLog(line);
        schedulePoll();
    });
}

void ControlServer::publish(const Notice& notice) {
    asio::post(io_, [this, notice] { broadcast(notice); });
}

void ControlServer::broadcast(const Notice& notice) {
    const auto all = sessions_;
    for (const auto& s : all) s->notice(notice);
    if (noticeListener_) noticeListener_(notice);
}

uint64_t ControlServer::NewQueue() {
    static std::atomic<uint64_t> queues{Worker::kSharedQueue};
    return ++queues;
}

bool ControlServer::run(uint64_t queue, std::vector<std::string> words, std::string lockOwner,
                        std::function<void(const Answer&)> answered) {
    auto done = [this, answered = std::move(answered)](const Answer& answer) {
        asio::post(io_, [answered, answer] { answered(answer); });
    };
    // Answered from the inventory on the reader's thread, whatever the device worker is doing.
    if (DeviceService::NeedsNoDevice(words)) return reader_->post(std::move(words), std::move(done));
    const bool sends = DeviceService::SendsToDevices(words);
    // One device exchange a turn: a long salvo lets the other clients' commands in between.
    return worker_.postSteps(
        queue,
        [this, words = std::move(words), owner = std::move(lockOwner), done = std::move(done),
         step = CommandStep()](const std::stop_token& stop) mutable {
            service_.actAs(owner);
            if (!step) step = service_.begin(words);
            const std::optional<Answer> answer = step(stop);
            service_.actAs({});
            service_.pollEvents();
            if (!answer) return false;
            done(*answer);
            return true;
        },
        sends);
}
