#include "control_server.h"

#include "device_service.h"
#include "query_reader.h"
#include "server_log.h"
#include "session.h"
#include "worker.h"

namespace {
// How often the event log is read for changes another program recorded.
constexpr auto kPollInterval = std::chrono::seconds(1);
}  // namespace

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
    postScan();
    scheduleScan();
    schedulePoll();
    return true;
}

void ControlServer::stop() {
    if (stopped_) return;
    stopped_ = true;
    asio::error_code ec;
    acceptor_.close(ec);
    scanTimer_.cancel();
    pollTimer_.cancel();
    const auto all = sessions_;
    for (const auto& s : all) s->close();
}

void ControlServer::accept() {
    acceptor_.async_accept([this](asio::error_code ec, asio::ip::tcp::socket socket) {
        if (stopped_) return;
        if (!ec) {
            if (sessions_.size() >= kMaxSessions) {
                asio::error_code ignored;
                asio::write(socket, asio::buffer(std::string("error 503 too many sessions\r\n")), ignored);
                socket.close(ignored);
            } else {
                auto session = std::make_shared<Session>(*this, std::move(socket));
                sessions_.insert(session);
                session->start();
            }
        }
        accept();
    });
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
        schedulePoll();
    });
}

void ControlServer::publish(const Notice& notice) {
    asio::post(io_, [this, notice] { broadcast(notice); });
}

void ControlServer::broadcast(const Notice& notice) {
    const auto all = sessions_;
    for (const auto& s : all) s->notice(notice);
}
