#include "session.h"

#include <atomic>
#include <climits>

#include "control_server.h"
#include "device_service.h"
#include "json_request.h"
#include "protocol/text_fields.h"
#include "protocol_version.h"
#include "query_reader.h"
#include "server_log.h"
#include "worker.h"

namespace {

// Lines read ahead of the answers; beyond this the session stops reading until it catches up.
constexpr size_t kPendingLimit = 256;
// A client that does not read its answers is dropped rather than let them pile up.
constexpr size_t kOutputLimit = 4 * 1024 * 1024;
constexpr auto kWrongTokenDelay = std::chrono::seconds(1);
// Live notices kept while a replay is read; the log adds far fewer in that time.
constexpr size_t kHeldLimit = 1000;

const char* const kHelp[] = {
    "commands (REF: tx:N, rx:N, a MAC or a unique name):",
    "  ping | help | quit | version | login TOKEN | json on|off | notify on|off | notify since SEQ",
    "  status | scan",
    "  device list [tx|rx] [online|offline] | device get REF",
    "  matrix get [RX...] | matrix set TX RX [RX...] | matrix salvo TX=RX[,RX...] [TX=RX...]",
    "  preset list | preset recall NAME | preset save NAME | preset delete NAME",
    "  name set REF TEXT | reboot REF | config get REF [KEY] | config set REF KEY=VALUE...",
    "answers end with \"ok ...\" or \"error CODE why\"; notices start with \"notify\"",
    "json on: a line may be {\"id\":ID,\"cmd\":\"COMMAND\"}; the answer carries the id",
};

}  // namespace

Session::Session(ControlServer& server, asio::ip::tcp::socket socket)
    : server_(server), socket_(std::move(socket)), delay_(server.io()) {
    static std::atomic<uint64_t> sessions{Worker::kSharedQueue};
    queue_ = ++sessions;
    asio::error_code ec;
    const auto remote = socket_.remote_endpoint(ec);
    peer_ = ec ? "?" : remote.address().to_string() + ":" + std::to_string(remote.port());
    authed_ = server_.token().empty();
    // Answers are small and a client waits for each one.
    socket_.set_option(asio::ip::tcp::no_delay(true), ec);
}

void Session::start() { read(); }

void Session::close() {
    if (!open_) return;
    open_ = false;
    asio::error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    delay_.cancel();
    server_.closed(shared_from_this());
}

void Session::read() {
    if (reading_ || !open_ || pending_.size() >= kPendingLimit) return;
    reading_ = true;
    socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](asio::error_code ec, size_t n) {
        self->reading_ = false;
        if (ec) {
            self->close();
            return;
        }
        for (InputLine& line : self->reader_.feed(std::string_view(self->buffer_.data(), n)))
            self->pending_.push_back(std::move(line));
        self->pump();
        self->read();
    });
}

void Session::pump() {
    while (open_ && !busy_ && !pending_.empty()) {
        InputLine line = std::move(pending_.front());
        pending_.pop_front();
        handle(line);
    }
    read();
}

void Session::finish(const Answer& answer) {
    busy_ = false;
    for (const std::string& line : answer.render(json_, requestId_)) send(line);
    requestId_ = nullptr;
}

void Session::notice(const Notice& notice) {
    if (!notify_ || !authed_) return;
    if (!replaying_) return deliver(notice);
    if (held_.size() < kHeldLimit)
        held_.push_back(notice);
    else
        heldOverflow_ = true;
}

void Session::deliver(const Notice& notice) {
    if (notice.seq) {
        if (notice.seq <= seenSeq_) return;
        seenSeq_ = notice.seq;
    }
    send(notice.render(json_));
}

void Session::send(const std::string& line) {
    if (!open_) return;
    outBytes_ += line.size() + 2;
    if (outBytes_ > kOutputLimit) {
        ServerLog("session " + peer_ + " does not read its answers; closed");
        close();
        return;
    }
    out_.push_back(line + "\r\n");
    write();
}

void Session::write() {
    if (writing_ || out_.empty() || !open_) return;
    writing_ = true;
    asio::async_write(socket_, asio::buffer(out_.front()), [self = shared_from_this()](asio::error_code ec, size_t) {
        self->writing_ = false;
        if (ec) {
            self->close();
            return;
        }
        self->outBytes_ -= self->out_.front().size();
        self->out_.pop_front();
        self->write();
    });
}

Answer Session::help() const {
    Answer a;
    for (const char* line : kHelp) a.lines.emplace_back(line);
    a.data["help"] = a.lines;
    return a;
}

void Session::login(const std::vector<std::string>& words) {
    if (words.size() != 2) return finish(Answer::Fail(kErrBadCommand, "usage: login TOKEN"));
    if (server_.token().empty() || TokenMatches(words[1], server_.token())) {
        authed_ = true;
        ServerLog("session " + peer_ + " logged in");
        return finish({});
    }
    ++failedLogins_;
    ServerLog("session " + peer_ + ": wrong token (" + std::to_string(failedLogins_) + " so far)");
    busy_ = true;
    delay_.expires_after(kWrongTokenDelay * std::min(failedLogins_, 5));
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
    if (line.overlong)
        return finish(
            Answer::Fail(kErrLineTooLong, "line longer than " + std::to_string(kMaxLineBytes) + " bytes; ignored"));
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
        // Let the goodbye go out first.
        asio::post(server_.io(), [self = shared_from_this()] { self->close(); });
        return;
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
    auto self = shared_from_this();
    const auto answered = [self](const Answer& answer) {
        asio::post(self->server_.io(), [self, answer] {
            if (!self->open_) return;
            self->finish(answer);
            self->pump();
        });
    };
    // Answered from the inventory on the reader's thread, whatever the device worker is doing.
    if (DeviceService::NeedsNoDevice(words)) {
        if (!server_.reader().post(words, answered)) finish(Answer::Fail(kErrBusy, "server busy; try again"));
        return;
    }
    // One device exchange a turn: a long salvo lets the other sessions' commands in between.
    const bool queued = server_.worker().postSteps(
        queue_,
        [self, words, answered, step = CommandStep()](const std::stop_token& stop) mutable {
            if (!step) step = self->server_.service().begin(words);
            const std::optional<Answer> answer = step(stop);
            self->server_.service().pollEvents();
            if (!answer) return false;
            answered(*answer);
            return true;
        },
        DeviceService::SendsToDevices(words));
    if (!queued) finish(Answer::Fail(kErrBusy, "server busy; try again"));
}
