// What one client address may do before it logs in, counted across all its sessions: how many
// sessions may wait for a login, how long a wrong token's answer waits, when the address is locked
// out, and how often its failures are logged. Pure: the caller gives the time.
#pragma once
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct LoginRules {
    size_t waitingSessions = 8;                 // per address, not yet logged in
    std::chrono::milliseconds delayStep{1000};  // a wrong token waits step x failures ...
    int delaySteps = 5;                         // ... up to this many steps
    int lockoutFailures = 10;                   // this many failures lock the address ...
    std::chrono::seconds lockout{300};          // ... for this long; failures this old are forgotten
    std::chrono::seconds logInterval{60};       // at most one log line per address
    size_t addresses = 4096;                    // remembered at once; the oldest quiet one goes
    std::string secret = "token";               // what a failure got wrong, for the log: "3 wrong tokens"
};

class LoginLimits {
public:
    using Clock = std::chrono::steady_clock;
    explicit LoginLimits(LoginRules rules = {}) : rules_(rules) {}

    // A new session from the address that has not logged in; false when the address has its
    // share already (the session is refused).
    bool admit(const std::string& address, Clock::time_point now);
    // That session logged in or closed.
    void release(const std::string& address);
    // How long the address stays locked; nullopt when it may try a token.
    std::optional<Clock::duration> lockedFor(const std::string& address, Clock::time_point now);
    // A wrong token: how long its answer waits, and the log line when one is due now.
    struct Failure {
        Clock::duration delay{};
        std::optional<std::string> log;
    };
    Failure failed(const std::string& address, Clock::time_point now);
    // The right token: the address starts afresh.
    void succeeded(const std::string& address);
    // Lines for failures not yet logged whose address has had no line for logInterval.
    std::vector<std::string> dueLog(Clock::time_point now);

    const LoginRules& rules() const { return rules_; }
    size_t remembered() const { return entries_.size(); }

private:
    struct Entry {
        size_t waiting = 0;
        int failures = 0;  // since the last success or lockout
        int unlogged = 0;  // failures not in a log line yet
        bool lockoutUnlogged = false;
        Clock::time_point lastFailure{};
        Clock::time_point lastLog{};
        bool logged = false;  // lastLog is set
        std::optional<Clock::time_point> lockedUntil;
    };
    std::string logLine(const std::string& address, Entry& entry, Clock::time_point now);
    void forgetIfQuiet(std::map<std::string, Entry>::iterator it);
    void makeRoom(Clock::time_point now);

    LoginRules rules_;
    std::map<std::string, Entry> entries_;
};
