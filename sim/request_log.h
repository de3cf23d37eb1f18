// The requests a fleet received, newest last: kept in memory up to a limit (oldest dropped) and,
// when a path is given, appended to a file as JSON lines. Thread-safe; waiters wake per request.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "sim_types.h"

class RequestLog {
public:
    explicit RequestLog(size_t limit) : limit_(limit) {}

    // Appends to path from now on; false when it cannot be opened.
    bool openFile(const std::string& path);
    bool fileOpen() const;

    void record(SimRequest request);
    std::vector<SimRequest> entries() const;
    void clear();
    size_t total() const;  // recorded since the start or the last clear
    // Blocks until total() reaches count or the wait ends; true when it did.
    bool waitFor(size_t count, std::chrono::milliseconds wait) const;

private:
    const size_t limit_;
    mutable std::mutex mutex_;
    mutable std::condition_variable logged_;
    std::deque<SimRequest> entries_;
    size_t total_ = 0;
    std::ofstream file_;
};
