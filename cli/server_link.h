// A session on corvane-server's local socket: how the CLI reaches the devices while the server on
// this PC holds the device ports. Everything the server sends is untrusted: lines are bounded and a
// silent server ends the wait.
#pragma once
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// Longer than any answer a fleet of a few thousand devices gives.
constexpr size_t kMaxServerLineBytes = 16 * 1024 * 1024;
// A scan, or a settings read of a device that does not answer, takes seconds, not this long.
constexpr std::chrono::seconds kServerAnswerWait{60};

class ServerLink {
public:
    // The first of paths where a server answers; nullptr when none does. CommandFailure when one
    // answers but refuses this user or will not take JSON requests.
    static std::unique_ptr<ServerLink> Open(const std::vector<std::string>& paths,
                                            std::chrono::milliseconds wait = kServerAnswerWait);
    ~ServerLink();
    ServerLink(const ServerLink&) = delete;
    ServerLink& operator=(const ServerLink&) = delete;

    const std::string& path() const { return path_; }
    // One command line (words quoted as the line protocol takes them); the server's JSON answer,
    // {"ok":true,...} or {"ok":false,"error":{"code","message"}}. CommandFailure when the server goes
    // away, stays silent or answers something else.
    nlohmann::json request(const std::string& command);

private:
    ServerLink(int fd, std::string path, std::chrono::milliseconds wait);
    void send(const std::string& line);
    std::string readLine();
    nlohmann::json readAnswer(const nlohmann::json& id);

    int fd_;
    std::string path_;
    std::chrono::milliseconds wait_;
    std::string buffer_;
    long nextId_ = 1;
};

// The server's answer's error message, "" when it is ok.
std::string ServerErrorText(const nlohmann::json& answer);
int ServerErrorCode(const nlohmann::json& answer);
