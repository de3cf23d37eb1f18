/*
 * One mutex guards every member. record writes the JSON line, keeps a bounded window and raises
 * the total, then notifies outside the lock so waitFor callers wake. clear keeps the file open.
 */
#include "request_log.h"

bool RequestLog::openFile(const std::string& path) {
    std::lock_guard lock(mutex_);
    file_.open(path, std::ios::app);
    return file_.is_open();
}

bool RequestLog::fileOpen() const {
    std::lock_guard lock(mutex_);
    return file_.is_open();
}

void RequestLog::record(SimRequest request) {
    {
        std::lock_guard lock(mutex_);
        if (file_.is_open()) file_ << SimRequestJson(request) << '\n' << std::flush;
        entries_.push_back(std::move(request));
        // With limit 2, after three records the window holds the second and third while total
        // reads 3.
        if (entries_.size() > limit_) entries_.pop_front();
        ++total_;
    }
    logged_.notify_all();
}

std::vector<SimRequest> RequestLog::entries() const {
    std::lock_guard lock(mutex_);
    return {entries_.begin(), entries_.end()};
}

void RequestLog::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    total_ = 0;
}

size_t RequestLog::total() const {
    std::lock_guard lock(mutex_);
    return total_;
}

bool RequestLog::waitFor(size_t count, std::chrono::milliseconds wait) const {
    std::unique_lock lock(mutex_);
    // The predicate returns at once if the count is already reached and ignores spurious wake-ups.
    return logged_.wait_for(lock, wait, [&] { return total_ >= count; });
}
