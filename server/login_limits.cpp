#include "login_limits.h"

#include <algorithm>

bool LoginLimits::admit(const std::string& address, Clock::time_point now) {
    auto it = entries_.find(address);
    if (it == entries_.end()) {
        makeRoom(now);
        it = entries_.emplace(address, Entry{}).first;
    }
    if (it->second.waiting >= rules_.waitingSessions) return false;
    ++it->second.waiting;
    return true;
}

void LoginLimits::release(const std::string& address) {
    const auto it = entries_.find(address);
    if (it == entries_.end() || it->second.waiting == 0) return;
    --it->second.waiting;
    forgetIfQuiet(it);
}

std::optional<LoginLimits::Clock::duration> LoginLimits::lockedFor(const std::string& address, Clock::time_point now) {
    const auto it = entries_.find(address);
    if (it == entries_.end() || !it->second.lockedUntil) return std::nullopt;
    Entry& e = it->second;
    if (*e.lockedUntil > now) return *e.lockedUntil - now;
    e.lockedUntil.reset();
    e.failures = 0;
    return std::nullopt;
}

LoginLimits::Failure LoginLimits::failed(const std::string& address, Clock::time_point now) {
    auto it = entries_.find(address);
    if (it == entries_.end()) {
        makeRoom(now);
        it = entries_.emplace(address, Entry{}).first;
    }
    Entry& e = it->second;
    if (e.failures > 0 && now - e.lastFailure >= rules_.lockout) e.failures = 0;
    ++e.failures;
    ++e.unlogged;
    e.lastFailure = now;
    if (e.failures >= rules_.lockoutFailures && !e.lockedUntil) {
        e.lockedUntil = now + rules_.lockout;
        e.lockoutUnlogged = true;
    }
    Failure f;
    f.delay = rules_.delayStep * std::min(e.failures, rules_.delaySteps);
    if (!e.logged || now - e.lastLog >= rules_.logInterval) f.log = logLine(address, e, now);
    return f;
}

void LoginLimits::succeeded(const std::string& address) {
    const auto it = entries_.find(address);
    if (it == entries_.end()) return;
    it->second.failures = 0;
    forgetIfQuiet(it);
}

std::vector<std::string> LoginLimits::dueLog(Clock::time_point now) {
    std::vector<std::string> lines;
    for (auto it = entries_.begin(); it != entries_.end();) {
        Entry& e = it->second;
        const auto next = std::next(it);
        if (e.unlogged > 0 && now - e.lastLog >= rules_.logInterval) {
            lines.push_back(logLine(it->first, e, now));
            forgetIfQuiet(it);
        }
        it = next;
    }
    return lines;
}

std::string LoginLimits::logLine(const std::string& address, Entry& e, Clock::time_point now) {
    std::string line = "login from " + address + ": " + std::to_string(e.unlogged) + " wrong " + rules_.secret +
                       (e.unlogged == 1 ? "" : "s");
    if (e.logged) line += " since the last line";
    if (e.lockoutUnlogged)
        line += "; locked out for " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(rules_.lockout).count()) + " s";
    e.unlogged = 0;
    e.lockoutUnlogged = false;
    e.lastLog = now;
    e.logged = true;
    return line;
}

// An address with nothing to remember costs nothing: one that tried once and went is dropped once
// its line is written.
void LoginLimits::forgetIfQuiet(std::map<std::string, Entry>::iterator it) {
    const Entry& e = it->second;
    if (e.waiting == 0 && e.failures == 0 && e.unlogged == 0 && !e.lockedUntil) entries_.erase(it);
}

void LoginLimits::makeRoom(Clock::time_point now) {
    if (entries_.size() < rules_.addresses) return;
    // First what has run out, then the address whose last failure is oldest.
    for (auto it = entries_.begin(); it != entries_.end();) {
        const auto next = std::next(it);
        Entry& e = it->second;
        if (e.lockedUntil && *e.lockedUntil <= now) {
            e.lockedUntil.reset();
            e.failures = 0;
        }
        if (e.lastFailure + rules_.lockout <= now) e.failures = 0;
        if (e.unlogged == 0) forgetIfQuiet(it);
        it = next;
    }
    if (entries_.size() < rules_.addresses) return;
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (it->second.waiting == 0 &&
            (oldest == entries_.end() || it->second.lastFailure < oldest->second.lastFailure))
            oldest = it;
    if (oldest != entries_.end()) entries_.erase(oldest);
}
