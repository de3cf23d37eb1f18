#include "router_client.h"

#include "router_listener.h"
#include "server_log.h"
#include "session.h"

RouterClient::RouterClient(RouterListener& listener, asio::ip::tcp::socket socket, uint64_t id)
    : listener_(listener), socket_(std::move(socket)), id_(id) {
    asio::error_code ec;
    const auto remote = socket_.remote_endpoint(ec);
    peer_ = ec ? "?" : remote.address().to_string() + ":" + std::to_string(remote.port());
    socket_.set_option(asio::ip::tcp::no_delay(true), ec);
    // A panel that went away without a word is found and its slot given back.
    socket_.set_option(asio::socket_base::keep_alive(true), ec);
}

void RouterClient::start() { read(); }

void RouterClient::ready() {
    ready_ = true;
    next();
}

void RouterClient::read() {
    if (!open_ || reading_ || pending_.size() >= kRouterPendingBlocks) return;
    reading_ = true;
    socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](asio::error_code ec, size_t n) {
        self->reading_ = false;
        if (!self->open_) return;
        if (ec) return self->close();
        for (RouterBlock& block : self->reader_.feed({self->buffer_.data(), n}))
            self->pending_.push_back(std::move(block));
        self->next();
        self->read();
    });
}

void RouterClient::next() {
    if (!open_ || !ready_ || busy_ || pending_.empty()) return;
    busy_ = true;
    RouterBlock block = std::move(pending_.front());
    pending_.pop_front();
    listener_.handle(shared_from_this(), block);
}

void RouterClient::answered() {
    busy_ = false;
    next();
    read();
}

void RouterClient::send(const std::string& text) {
    if (!open_) return;
    out_ += text;
    if (out_.size() + sending_.size() > kOutputLimitBytes) {
        ServerLog("router client " + peer_ + " does not read what it is sent; closed");
        return close();
    }
    write();
}

void RouterClient::write() {
    if (writing_ || out_.empty() || !open_) return;
    writing_ = true;
    sending_ = std::move(out_);
    out_.clear();
    asio::async_write(socket_, asio::buffer(sending_), [self = shared_from_this()](asio::error_code ec, size_t) {
        self->writing_ = false;
        self->sending_.clear();
        if (ec) return self->close();
        self->write();
    });
}

void RouterClient::close() {
    if (!open_) return;
    open_ = false;
    asio::error_code ignored;
    socket_.shutdown(asio::socket_base::shutdown_both, ignored);
    socket_.close(ignored);
    listener_.closed(shared_from_this());
}
