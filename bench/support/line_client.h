// A blocking client of the control server's line protocol, with a bound on every wait.
#pragma once
#include <optional>
#include <string>
#include <vector>

class LineClient {
public:
    explicit LineClient(unsigned short port);  // on 127.0.0.1; exits the benchmark when refused
    ~LineClient();
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    int fd() const { return fd_; }
    void send(const std::string& text);
    // One line without its CRLF; empty optional on time-out or close.
    std::optional<std::string> line(int timeoutMs = 10000);
    bool hasLine() const;
    // Lines up to the closing ok/error line; notices are skipped.
    std::vector<std::string> answer(int timeoutMs = 60000);
    std::vector<std::string> command(const std::string& text, int timeoutMs = 60000);
    // The closing ok/error line only.
    std::string result(const std::string& text, int timeoutMs = 60000) { return command(text, timeoutMs).back(); }

private:
    int fd_ = -1;
    std::string buffer_;
};
