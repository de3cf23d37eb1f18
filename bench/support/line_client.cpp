#include "line_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

LineClient::LineClient(unsigned short port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        std::perror("connect");
        std::exit(1);
    }
}

LineClient::~LineClient() { close(fd_); }

void LineClient::send(const std::string& text) { (void)!::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }

std::optional<std::string> LineClient::line(int timeoutMs) {
    for (;;) {
        if (const auto end = buffer_.find("\r\n"); end != std::string::npos) {
            std::string text = buffer_.substr(0, end);
            buffer_.erase(0, end + 2);
            return text;
        }
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
        char chunk[65536];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

bool LineClient::hasLine() const { return buffer_.find("\r\n") != std::string::npos; }

std::vector<std::string> LineClient::answer(int timeoutMs) {
    std::vector<std::string> lines;
    while (auto text = line(timeoutMs)) {
        if (text->starts_with("notify ")) continue;
        lines.push_back(*text);
        if (*text == "ok" || text->starts_with("ok ") || text->starts_with("error ")) return lines;
    }
    lines.push_back("error (no answer)");
    return lines;
}

std::vector<std::string> LineClient::command(const std::string& text, int timeoutMs) {
    send(text + "\r\n");
    return answer(timeoutMs);
}
