#include "session.h"

#include <atomic>
#include <climits>

#include "control_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include "command_table.h"
#include "device_service.h"
#include "json_request.h"
#include "login_limits.h"
#include "protocol/text_fields.h"
#include "protocol_version.h"
#include "query_reader.h"
#include "server_log.h"
#include "worker.h"

namespace {

// Lines read ahead of the answers; beyond either bound the session stops reading until it catches up.
constexpr size_t kPendingLimit = 256;
constexpr size_t kPendingBytes = 64 * 1024;
// Lines run in one turn of the network loop before other sessions get theirs.
constexpr int kLinesPerTurn = 4;
constexpr int kSendBufferBytes = 16 * 1024;
// What an idle session keeps of its output buffers.
constexpr size_t kKeptBufferBytes = 4096;
// A half-open connection (a peer that went away without a word) is found within about two minutes.
constexpr int kKeepaliveIdleSeconds = 60;
constexpr int kKeepaliveIntervalSeconds = 10;
constexpr int kKeepaliveProbes = 6;

std::string Seconds(std::chrono::steady_clock::duration d) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return std::to_string((ms + 999) / 1000) + " s";
}
// Live notices kept while a replay is read; the log adds far fewer in that time.
constexpr size_t kHeldLimit = 1000;

std::string TcpPeer(const asio::ip::tcp::socket& socket) {
    asio::error_code ec;
    const auto remote = socket.remote_endpoint(ec);
    return ec ? "?" : remote.address().to_string() + ":" + std::to_string(remote.port());
}

}  // namespace

Session::Session(ControlServer& server, asio::local::stream_protocol::socket socket, std::string peer)
    : server_(server),
      peer_(std::move(peer)),
      socket_(std::move(socket)),
      delay_(server.io()),
      loginDeadline_(server.io()),
      stallTimer_(server.io()),
      client_("local"),
      authed_(true),
      queue_(ControlServer::NewQueue()) {}

Session::Session(ControlServer& server, asio::ip::tcp::socket socket, std::string client, bool holdsLoginSlot)
    : server_(server),
      peer_(TcpPeer(socket)),
      socket_(std::move(socket)),
      delay_(server.io()),
      loginDeadline_(server.io()),
      stallTimer_(server.io()),
      client_(std::move(client)),
      holdsLoginSlot_(holdsLoginSlot),
      queue_(ControlServer::NewQueue()) {
    asio::error_code ec;
    authed_ = server_.token().empty();
    // Answers are small and a client waits for each one.
    socket_.set_option(asio::ip::tcp::no_delay(true), ec);
    // The kernel's share of a client that does not read stays small too (it would grow to megabytes).
    socket_.set_option(asio::socket_base::send_buffer_size(kSendBufferBytes), ec);
    socket_.set_option(asio::socket_base::keep_alive(true), ec);
    socket_.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPIDLE>(kKeepaliveIdleSeconds), ec);
    socket_.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPINTVL>(kKeepaliveIntervalSeconds), ec);
    socket_.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPCNT>(kKeepaliveProbes), ec);
}

void Session::start() {
    if (!authed_) {
        const auto timeout = server_.options().loginTimeout;
        loginDeadline_.expires_after(timeout);
        loginDeadline_.async_wait([self = shared_from_this(), timeout](asio::error_code ec) {
            if (ec || !self->open_ || self->authed_) return;
            self->farewell("error " + std::to_string(kErrLoginRequired) + " no login within " + Seconds(timeout) +
                           "; closed");
        });
    }
    read();
}

void Session::close() {
    if (!open_) return;
    open_ = false;
    asio::error_code ec;
    socket_.shutdown(asio::socket_base::shutdown_both, ec);
    socket_.close(ec);
    delay_.cancel();
    loginDeadline_.cancel();
    stallTimer_.cancel();
    if (holdsLoginSlot_) server_.logins().release(client_);
    holdsLoginSlot_ = false;
    // Give the memory back now, not when the last handler lets go of the session.
    pending_ = {};
    out_ = {};
    // A write under way owns its bytes until its handler runs.
    if (!writing_) sending_ = {};
    outBytes_ = pendingBytes_ = 0;
    reader_ = {};
    server_.closed(shared_from_this());
}

void Session::farewell(const std::string& line) {
    if (!open_ || closing_) return;
    queue(line);
    closeAfterOutput();
}

void Session::closeAfterOutput() {
    closing_ = true;
    pending_ = {};
    pendingBytes_ = 0;
    if (outBytes_ == 0) close();
}

bool Session::paused() const {
    return pending_.size() >= kPendingLimit || pendingBytes_ >= kPendingBytes || outBytes_ > kOutputPauseBytes;
}

void Session::read() {
    if (reading_ || !open_ || closing_ || paused()) return;
    reading_ = true;
    socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](asio::error_code ec, size_t n) {
        self->reading_ = false;
        if (ec) {
            self->close();
            return;
        }
        if (self->closing_) return;
        for (InputLine& line : self->reader_.feed(std::string_view(self->buffer_.data(), n))) {
            self->pendingBytes_ += line.text.size();
            self->pending_.push_back(std::move(line));
        }
        self->pump();
    });
}

void Session::pump() {
    for (int turn = 0; open_ && !closing_ && !busy_ && !pending_.empty() && outBytes_ <= kOutputPauseBytes; ++turn) {
        if (turn == kLinesPerTurn) {
            // Other sessions' lines and the next ping get their turn in between.
            if (pumpPosted_) return;
            pumpPosted_ = true;
            asio::post(server_.io(), [self = shared_from_this()] {
                self->pumpPosted_ = false;
                self->pump();
            });
            return;
        }
        InputLine line = std::move(pending_.front());
        pending_.pop_front();
        pendingBytes_ -= line.text.size();
        handle(line);
    }
    read();
}

void Session::finish(const Answer& answer) {
    if (!open_ || closing_) return;
    busy_ = false;
    // An answer is taken whole, however long: its command was read while the output was under the
    // mark, so only pushed events can pile up past the limit.
    Json id = std::exchange(requestId_, nullptr);
    if (overLimit()) return;
    for (const std::string& line : answer.render(json_, id)) queue(line);
}

void Session::notice(const Notice& notice) {
    if (!notify_ || !authed_ || !open_ || closing_) return;
    if (!replaying_) return deliver(notice);
    if (held_.size() < kHeldLimit)
        held_.push_back(notice);
    else
        heldOverflow_ = true;
}

void Session::deliver(const Notice& notice) {
    if (notice.seq) {
        if (notice.seq < seenSeq_ || (notice.seq == seenSeq_ && notice.part <= seenPart_)) return;
        seenSeq_ = notice.seq;
        seenPart_ = notice.part;
    }
    if (!open_ || closing_ || overLimit()) return;
    queue(notice.render(json_));
}

bool Session::overLimit() {
    if (outBytes_ <= kOutputLimitBytes) return false;
    ServerLog("session " + peer_ + " does not read its answers (more than " + std::to_string(kOutputLimitBytes / 1024) +
              " KB unread); closed");
    close();
    return true;
}

void Session::queue(const std::string& line) {
    if (!open_) return;
    const bool wasUnder = outBytes_ <= kOutputPauseBytes;
    out_ += line;
    out_ += "\r\n";
    outBytes_ += line.size() + 2;
    if (wasUnder && outBytes_ > kOutputPauseBytes) {
        lastOutput_ = std::chrono::steady_clock::now();
        watchStall();
    }
    write();
}

void Session::watchStall() {
    if (stallWatched_ || !open_) return;
    stallWatched_ = true;
    stallTimer_.expires_at(lastOutput_ + server_.options().stallTimeout);
    stallTimer_.async_wait([self = shared_from_this()](asio::error_code ec) {
        self->stallWatched_ = false;
        if (ec || !self->open_ || self->outBytes_ <= kOutputPauseBytes) return;
        const auto stall = self->server_.options().stallTimeout;
        if (std::chrono::steady_clock::now() - self->lastOutput_ < stall) return self->watchStall();
        ServerLog("session " + self->peer_ + " does not read its answers (" + std::to_string(self->outBytes_ / 1024) +
                  " KB unread for " + Seconds(stall) + "); closed");
        self->close();
    });
}

void Session::write() {
    if (writing_ || !open_) return;
    if (sent_ == sending_.size()) {
        if (out_.empty()) return;
        sending_.clear();
        std::swap(sending_, out_);
        sent_ = 0;
    }
    writing_ = true;
    socket_.async_write_some(asio::buffer(sending_.data() + sent_, sending_.size() - sent_),
                             [self = shared_from_this()](asio::error_code ec, size_t n) {
                                 self->writing_ = false;
                                 if (ec || !self->open_) return self->close();
                                 self->wrote(n);
                             });
}

void Session::wrote(size_t n) {
    sent_ += n;
    outBytes_ -= n;
    lastOutput_ = std::chrono::steady_clock::now();
    if (outBytes_ == 0) {
        if (closing_) return close();
        // A session that once had much to send does not keep the room for it.
        if (sending_.capacity() > kKeptBufferBytes) {
            sending_ = {};
            sent_ = 0;  // an offset into the old buffer would send from past the new one's end
        }
        if (out_.capacity() > kKeptBufferBytes) out_ = {};
    }
    write();
    // Under the mark again: what waits is read and run.
    if (outBytes_ <= kOutputPauseBytes && !closing_) pump();
}

const Answer& Session::help() {
    static const Answer answer = [] {
        Answer a;
        a.lines = ServerHelpLines();
        a.data["help"] = a.lines;
        return a;
    }();
    return answer;
}

void Session::loggedIn() {
    authed_ = true;
    loginDeadline_.cancel();
    if (holdsLoginSlot_) server_.logins().release(client_);
    holdsLoginSlot_ = false;
}

void Session::login(const std::vector<std::string>& words) {
    if (words.size() != 2) return finish(Answer::Fail(kErrBadCommand, "usage: login TOKEN"));
    if (server_.token().empty()) {
        loggedIn();
        return finish({});
    }
    LoginLimits& limits = server_.logins();
    const auto now = std::chrono::steady_clock::now();
    if (const auto locked = limits.lockedFor(client_, now))
        return finish(Answer::Fail(kErrWrongToken,
                                   "too many wrong tokens from " + client_ + "; try again in " + Seconds(*locked)));
    if (TokenMatches(words[1], server_.token())) {
        limits.succeeded(client_);
        loggedIn();
        ServerLog("session " + peer_ + " logged in");
        return finish({});
    }
    const LoginLimits::Failure failure = limits.failed(client_, now);
    if (failure.log) ServerLog(*failure.log);
    busy_ = true;
    delay_.expires_after(failure.delay);
    delay_.async_wait([self = shared_from_this()](asio::error_code ec) {
        if (ec || !self->open_) return;
        self->finish(Answer::Fail(kErrWrongToken, "wrong token"));
        self->pump();
    });
}

// Events after SEQ from the log, then the live ones: those that arrive while the log is read wait,
// and one the replay already gave is not pushed again.
void Session::replay(const std::string& seq) {
    const auto after = ParseDecimal(seq, 0, LONG_MAX);
    if (!after) return finish(Answer::Fail(kErrBadCommand, "usage: notify since SEQ (the seq of status or a notice)"));
    notify_ = true;
    replaying_ = true;
    heldOverflow_ = false;
    seenSeq_ = *after;
    seenPart_ = INT_MAX;
    busy_ = true;
    auto self = shared_from_this();
    const bool queued = server_.reader().postReplay(*after, [self](const Replay& replay) {
        asio::post(self->server_.io(), [self, replay] {
            if (!self->open_) return;
            self->replayed(replay);
            self->pump();
        });
    });
    if (!queued) {
        replaying_ = notify_ = false;
        finish(Answer::Fail(kErrBusy, "server busy; try again"));
    }
}

void Session::replayed(const Replay& replay) {
    replaying_ = false;
    std::deque<Notice> held = std::move(held_);
    held_.clear();
    if (!replay.failed.empty() || replay.tooMany || heldOverflow_) {
        // The client must start again from status; half a replay would look whole.
        notify_ = false;
        if (!replay.failed.empty()) return finish(Answer::Fail(kErrInternal, replay.failed));
        return finish(Answer::Fail(kErrLineTooLong, "more than " + std::to_string(kReplayLimit) +
                                                        " events to replay: read status, then notify since its seq"));
    }
    for (const Notice& n : replay.notices) deliver(n);
    for (const Notice& n : held) deliver(n);
    Answer a;
    a.message = std::to_string(replay.notices.size()) + " replayed";
    a.data["replayed"] = replay.notices.size();
    a.data["seq"] = std::max(seenSeq_, replay.seq);
    finish(a);
}

void Session::handle(const InputLine& line) {
    if (line.fault == InputLine::Fault::Overlong)
        return finish(
            Answer::Fail(kErrLineTooLong, "line longer than " + std::to_string(kMaxLineBytes) + " bytes; ignored"));
    if (line.fault == InputLine::Fault::Subnegotiation)
        return finish(Answer::Fail(
            kErrBadCommand,
            "Telnet subnegotiation longer than " + std::to_string(kMaxSubnegotiationBytes) + " bytes; line ignored"));
    std::string text = line.text;
    const bool request = json_ && LooksLikeJsonRequest(text);
    if (request) {
        JsonRequest parsed = ParseJsonRequest(text);
        requestId_ = std::move(parsed.id);
        if (!parsed.problem.empty()) return finish(Answer::Fail(kErrBadCommand, parsed.problem));
        text = std::move(parsed.command);
    }
    const std::vector<std::string> words = SplitWords(text);
    if (words.empty()) return request ? finish(Answer::Fail(kErrBadCommand, "\"cmd\" is empty")) : void();
    const std::string& command = words[0];
    if (command == "quit" && words.size() == 1) {
        finish(Answer{0, "bye", {}, Json::object()});
        // Lines sent after it are not run; the goodbye goes out first.
        return closeAfterOutput();
    }
    if (command == "ping" && words.size() == 1) return finish(Answer{0, "pong", {}, {{"pong", true}}});
    if (command == "help" && words.size() == 1) return finish(help());
    if (command == "login") return login(words);
    if (!authed_) return finish(Answer::Fail(kErrLoginRequired, "login required: login TOKEN"));
    if (command == "notify" && words.size() == 3 && words[1] == "since") return replay(words[2]);
    if (command == "version")
        return finish(words.size() == 1 ? VersionAnswer() : Answer::Fail(kErrBadCommand, "usage: version"));
    if (command == "json" || command == "notify") {
        if (words.size() != 2 || (words[1] != "on" && words[1] != "off"))
            return finish(Answer::Fail(kErrBadCommand, "usage: " + command + " on|off"));
        (command == "json" ? json_ : notify_) = words[1] == "on";
        return finish({});
    }
    if (command == "ping" || command == "help" || command == "quit")
        return finish(Answer::Fail(kErrBadCommand, "usage: " + command));
    busy_ = true;
    const bool queued = server_.run(queue_, words, {}, [self = shared_from_this()](const Answer& answer) {
        if (!self->open_) return;
        self->finish(answer);
        self->pump();
    });
    if (!queued) finish(Answer::Fail(kErrBusy, "server busy; try again"));
}
