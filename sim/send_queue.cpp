/*
 * Sends replies through sender_ in due-time order, with ties going to the earlier post. The run
 * thread waits for the earliest item, while sendOrPost may send directly from the caller's thread.
 * The sending_ flag lets only one of them send at a time, which keeps the order. stop joins the
 * thread and drops what is left.
 */
#include "send_queue.h"

namespace {
// Replies to one broadcast leave in bursts, so that a PC draining its socket keeps up.
constexpr int kReplyBurst = 32;
constexpr auto kBurstPause = std::chrono::milliseconds(1);
}  // namespace

void Outbox::start() {
    stopping_ = false;
    // Clearing stopping_ lets the outbox start again after a stop.
    thread_ = std::thread([this] { run(); });
}

void Outbox::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    queue_ = {};
}

void Outbox::post(Outgoing item) {
    {
        std::lock_guard lock(mutex_);
        // The sequence breaks ties among items due at the same instant, so they leave in posting
        // order.
        item.sequence = next_++;
        queue_.push(std::move(item));
    }
    wake_.notify_all();
}

void Outbox::sendOrPost(Outgoing item) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        // The item is queued when the queue is busy, not empty, or not yet due; a direct send
        // would then overtake earlier items.
        if (sending_ || !queue_.empty() || item.due > std::chrono::steady_clock::now()) {
            item.sequence = next_++;
            queue_.push(std::move(item));
            wake_.notify_all();
            return;
        }
        sending_ = true;
    }
    sender_(item);
    bool waiting = false;
    {
        std::lock_guard lock(mutex_);
        sending_ = false;
        waiting = !queue_.empty();
    }
    if (waiting) wake_.notify_all();
}

void Outbox::run() {
    std::unique_lock lock(mutex_);
    int burst = 0;
    while (!stopping_) {
        if (queue_.empty() || sending_) {
            // The burst count restarts whenever the queue drains.
            if (queue_.empty()) burst = 0;
            wake_.wait(lock, [this] { return stopping_ || (!queue_.empty() && !sending_); });
            continue;
        }
        // A copy: the wait reads the time again after a post may have moved the queue's storage.
        if (const auto due = queue_.top().due; due > std::chrono::steady_clock::now()) {
            wake_.wait_until(lock, due);
            continue;
        }
        // Copied because top() gives only a const reference, and the item must outlive the pop.
        Outgoing item = queue_.top();
        queue_.pop();
        sending_ = true;
        lock.unlock();
        sender_(item);
        // After every 32nd send in a burst (the 32nd, the 64th, and so on) the thread pauses 1 ms.
        if (++burst % kReplyBurst == 0) std::this_thread::sleep_for(kBurstPause);
        lock.lock();
        sending_ = false;
    }
}
