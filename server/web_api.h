// The web panel's JSON API: each route becomes the command a line session would send, run through
// ControlServer::run after the caller's role is checked against the command table; the answer is
// shaped into the API's JSON. No HTTP here: the listener parses and frames.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "answer.h"
#include "web_auth.h"

class ControlServer;

struct WebRequest {
    std::string method;  // GET, POST, PUT, DELETE
    std::string path;    // "/api/v1/routes", still percent-encoded
    std::string query;   // after '?', without it
    std::string body;
};

struct WebReply {
    int status = 200;
    Json body = Json::object();
    static WebReply Error(int status, std::string message);
};

// The error an Answer's code stands for in HTTP (they share numbers; others are 500).
int HttpStatusOf(int answerError);
// %XX decoded; nullopt for a bad escape or a decoded NUL.
std::optional<std::string> PercentDecoded(std::string_view text);

class WebApi {
public:
    explicit WebApi(ControlServer& server) : server_(server) {}
    // A request under /api/v1/ other than login, logout, me and live. `queue` is the client's turn at
    // the device worker; `done` runs on the network loop.
    void handle(const WebCaller& caller, const WebRequest& request, uint64_t queue,
                std::function<void(const WebReply&)> done);
    // GET /api/v1/state: status and lock list as one object.
    void state(const WebCaller& caller, uint64_t queue, std::function<void(const WebReply&)> done);

private:
    // Runs the command when the caller's role allows it.
    void run(const WebCaller& caller, uint64_t queue, std::vector<std::string> words,
             std::function<void(const Answer&)> answered, const std::function<void(const WebReply&)>& refused);
    void routes(const WebCaller& caller, const Json& body, uint64_t queue, std::function<void(const WebReply&)> done);
    void events(const WebCaller& caller, const std::string& query, std::function<void(const WebReply&)> done);
    void device(const WebCaller& caller, const WebRequest& request, const std::string& ref, const std::string& what,
                const Json& body, uint64_t queue, std::function<void(const WebReply&)> done);

    ControlServer& server_;
};
