#include "server_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "context.h"

namespace {

// A connected, non-blocking socket, or -1 when nobody answers at path.
int Connect(const std::string& path) {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    // A local connect completes at once or fails at once (EAGAIN: the server's backlog is full).
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Waits for the socket, retrying on signals; false when the wait ran out.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true;  // the read or write says what is wrong
    }
}

}  // namespace

std::unique_ptr<ServerLink> ServerLink::Open(const std::vector<std::string>& paths, std::chrono::milliseconds wait) {
    for (const std::string& path : paths) {
        const int fd = Connect(path);
        if (fd < 0) continue;
        std::unique_ptr<ServerLink> link(new ServerLink(fd, path, wait));
        link->send("json on");
        // A refusal (another user, too many sessions) comes as a text line before the session starts.
        const std::string first = link->readLine();
        if (first.rfind("error ", 0) == 0)
            throw CommandFailure("corvane-server on " + path + " refused the connection: " + first.substr(6));
        // The answer to "json on" is already in JSON.
        const nlohmann::json answer = nlohmann::json::parse(first, nullptr, false);
        if (!answer.is_object() || answer.value("ok", false) != true)
            throw CommandFailure("corvane-server on " + path + " answered \"json on\" with: " + first);
        return link;
    }
    return nullptr;
}

ServerLink::ServerLink(int fd, std::string path, std::chrono::milliseconds wait)
    : fd_(fd), path_(std::move(path)), wait_(wait) {}

ServerLink::~ServerLink() { ::close(fd_); }

void ServerLink::send(const std::string& line) {
    const std::string data = line + "\r\n";
    const auto deadline = std::chrono::steady_clock::now() + wait_;
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitFor(fd_, POLLOUT, deadline))
                throw CommandFailure("corvane-server on " + path_ + " does not take requests");
        } else {
            throw CommandFailure("corvane-server on " + path_ + " closed the connection: " + std::strerror(errno));
        }
    }
}

std::string ServerLink::readLine() {
    const auto deadline = std::chrono::steady_clock::now() + wait_;
    for (;;) {
        if (const auto end = buffer_.find("\r\n"); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 2);
            return line;
        }
        if (buffer_.size() > kMaxServerLineBytes)
            throw CommandFailure("corvane-server on " + path_ + " sent a line longer than " +
                                 std::to_string(kMaxServerLineBytes / (1024 * 1024)) + " MB");
        char chunk[16384];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n > 0) {
            buffer_.append(chunk, static_cast<size_t>(n));
        } else if (n == 0) {
            throw CommandFailure("corvane-server on " + path_ + " closed the connection before it answered");
        } else if (errno == EAGAIN || errno == EINTR) {
            if (!WaitFor(fd_, POLLIN, deadline))
                throw CommandFailure("corvane-server on " + path_ + " did not answer within " +
                                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait_).count()) +
                                     " s");
        } else {
            throw CommandFailure("corvane-server on " + path_ + ": " + std::strerror(errno));
        }
    }
}

nlohmann::json ServerLink::readAnswer(const nlohmann::json& id) {
    for (;;) {
        const std::string line = readLine();
        nlohmann::json answer = nlohmann::json::parse(line, nullptr, false);
        if (answer.is_discarded() || !answer.is_object())
            throw CommandFailure("corvane-server on " + path_ + " sent a line that is not a JSON object");
        // Pushed events are not asked for here; skipped should one come.
        if (answer.contains("notify")) continue;
        if (!answer.contains("ok") || !answer["ok"].is_boolean())
            throw CommandFailure("corvane-server on " + path_ + " sent an answer without \"ok\"");
        // One request at a time: an answer without an id is to a request the server could not read.
        if (answer.contains("id") && answer["id"] != id) continue;
        return answer;
    }
}

nlohmann::json ServerLink::request(const std::string& command) {
    const nlohmann::json id = nextId_++;
    send(nlohmann::json{{"id", id}, {"cmd", command}}.dump(-1, ' ', true));
    return readAnswer(id);
}

std::string ServerErrorText(const nlohmann::json& answer) {
    if (answer.value("ok", false)) return {};
    const auto error = answer.find("error");
    if (error == answer.end() || !error->is_object()) return "the server gave no reason";
    const auto message = error->find("message");
    return message != error->end() && message->is_string() ? message->get<std::string>() : "the server gave no reason";
}

int ServerErrorCode(const nlohmann::json& answer) {
    const auto error = answer.find("error");
    if (error == answer.end() || !error->is_object()) return 0;
    const auto code = error->find("code");
    return code != error->end() && code->is_number_integer() ? code->get<int>() : 0;
}
