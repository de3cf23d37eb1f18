// Who a web request comes from: cookie sessions, password logins and programs' tokens checked against
// the inventory on a thread of their own (Argon2id takes tens of milliseconds and megabytes; the
// network loop never waits for it), with the per-address login limits. Sessions are kept in the
// inventory (their ids' digests) so a restart logs nobody out, and read again now and then so a
// removed user or a new password ends them in a running server too.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "access_role.h"
#include "login_limits.h"
#include "net_asio.h"

class Inventory;

struct WebCaller {
    std::string user;   // a logged-in user; empty for a token or an anonymous browser
    std::string token;  // the token's name
    AccessRole role = AccessRole::Viewer;
    // What a lock it takes is shown as: "web ann", "web token panel-3", "web".
    std::string lockOwner() const;
};

struct WebLogin {
    int status = 200;  // 200, 401, 429, 503
    std::string message;
    std::optional<WebCaller> caller;
};

class WebAuth {
public:
    WebAuth(asio::io_context& io, std::string inventoryPath, LoginRules rules);
    ~WebAuth();
    WebAuth(const WebAuth&) = delete;
    WebAuth& operator=(const WebAuth&) = delete;

    // The caller of a cookie session, which counts as used now; nullopt when unknown, ended or idle too
    // long. `done` runs on the loop, at once when the session was checked lately.
    void session(const std::string& id, std::function<void(const std::optional<WebCaller>&)> done);
    // On the loop: a new session for a logged-in user; its id.
    std::string open(const WebCaller& caller);
    // False when the ending could not be recorded now (the server is too busy): the session could
    // come back after a restart, so the logout is not done.
    bool close(const std::string& id);
    // A password login from a client address; `done` runs on the loop (a wrong one after the limits' delay).
    void login(const std::string& client, const std::string& user, const std::string& password,
               std::function<void(const WebLogin&)> done);
    // A program's token; `done` runs on the loop with its caller, nullopt when no token matches.
    void checkToken(const std::string& token, std::function<void(const std::optional<WebCaller>&)> done);
    // Log lines of wrong logins that are due.
    std::vector<std::string> dueLog() { return limits_.dueLog(std::chrono::steady_clock::now()); }

private:
    struct Entry {
        WebCaller caller;
        std::chrono::steady_clock::time_point used;
        std::chrono::steady_clock::time_point checked;  // last read from the inventory
    };
    bool post(std::function<void()> task, int limit);
    Inventory& inventory();
    void expire(std::chrono::steady_clock::time_point now);

    asio::io_context& io_;
    std::string inventoryPath_;
    LoginLimits limits_;
    std::unordered_map<std::string, Entry> sessions_;
    std::unique_ptr<Inventory> inventory_;  // the credential thread's
    std::string dummyHash_;                 // checked for an unknown user, so the answer takes as long
    std::atomic<int> queued_ = 0;
    asio::thread_pool thread_{1};  // last: joined before the rest goes
};
