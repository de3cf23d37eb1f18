// One thread for all device work. Work comes in queues (one per session, one shared); the queues
// take turns, one step each, and a queue's own work runs in the order it was posted. A long command
// posts steps of one device exchange each, so another queue's single command waits for at most one
// of them. A task gets a stop token that fires when the server stops, so a long salvo or a scan ends
// early. A background task (the periodic scan) gives way: when an urgent task is posted while it
// runs, its token fires too, and it runs again once the queues are empty.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

class Worker {
public:
    using Task = std::function<void(const std::stop_token&)>;
    // One step of a longer job; true when the job is done, false to be called again after the
    // other queues had their turn.
    using Step = std::function<bool(const std::stop_token&)>;
    // Returns false when it gave way before its end; it is then queued again.
    using BackgroundTask = std::function<bool(const std::stop_token&)>;
    using QueueId = uint64_t;
    static constexpr QueueId kSharedQueue = 0;

    Worker()
        : thread_([this](std::stop_token stop) {
              loop(stop);
              std::lock_guard lock(mutex_);
              exited_ = true;
              exitedChanged_.notify_all();
          }) {}
    ~Worker() { stop(); }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // False when the queues are full or the worker is stopping. A running background task gives way
    // to an urgent one; the others wait for its end.
    bool post(Task task, bool urgent = false) {
        return postSteps(
            kSharedQueue,
            [task = std::move(task)](const std::stop_token& stop) {
                task(stop);
                return true;
            },
            urgent);
    }
    // A job on a queue of its own: called until it returns true, taking turns with the other queues.
    bool postSteps(QueueId queue, Step step, bool urgent = false) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_ || queued_ >= kQueueLimit) return false;
            std::deque<Step>& steps = queues_[queue];
            if (steps.empty() && running_ != queue) turns_.push_back(queue);
            steps.push_back(std::move(step));
            ++queued_;
            if (urgent && yield_) yield_->request_stop();
        }
        wake_.notify_one();
        return true;
    }
    // Unless one is queued or running already.
    bool postBackground(BackgroundTask task) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_ || background_ || queued_ >= kQueueLimit) return false;
            background_ = std::move(task);
        }
        wake_.notify_one();
        return true;
    }
    // Jobs not yet done, and a background task waiting to run.
    size_t pending() {
        std::lock_guard lock(mutex_);
        return queued_ + (background_ && !backgroundRunning_ ? 1 : 0);
    }
    // Drops what has not started, stops what runs, waits for it.
    void stop() {
        requestStop();
        if (thread_.joinable()) thread_.join();
    }
    // The same, waiting at most `wait`: a device exchange under way cannot be interrupted (a silent
    // device holds it about 2 s). False when the task still runs; the caller then ends the process
    // without destroying the worker.
    bool stopWithin(std::chrono::milliseconds wait) {
        requestStop();
        {
            std::unique_lock lock(mutex_);
            if (!exitedChanged_.wait_for(lock, wait, [this] { return exited_; })) return false;
        }
        if (thread_.joinable()) thread_.join();
        return true;
    }

    static constexpr size_t kQueueLimit = 4096;

private:
    void requestStop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            queues_.clear();
            turns_.clear();
            queued_ = 0;
        }
        thread_.request_stop();
        wake_.notify_all();
    }

    void loop(const std::stop_token& stop) {
        for (;;) {
            Step step;
            QueueId queue = kSharedQueue;
            std::stop_source yield;
            {
                std::unique_lock lock(mutex_);
                // stopping_ is set under the lock; the stop request is not, and its wake-up could come
                // between this predicate's look and the wait.
                wake_.wait(lock, [&] { return stopping_ || stop.stop_requested() || !turns_.empty() || background_; });
                if (stopping_ || stop.stop_requested()) return;
                if (!turns_.empty()) {
                    queue = turns_.front();
                    turns_.pop_front();
                    const auto found = queues_.find(queue);
                    step = std::move(found->second.front());
                    found->second.pop_front();
                    running_ = queue;
                } else {
                    backgroundRunning_ = true;
                    yield_ = &yield;
                }
            }
            if (step) {
                const bool done = step(stop);
                std::lock_guard lock(mutex_);
                running_.reset();
                if (stopping_) continue;
                std::deque<Step>& steps = queues_[queue];
                if (done)
                    --queued_;
                else
                    steps.push_front(std::move(step));
                if (steps.empty())
                    queues_.erase(queue);
                else
                    turns_.push_back(queue);
                continue;
            }
            const std::stop_callback forward(stop, [&yield] { yield.request_stop(); });
            const bool finished = background_(yield.get_token());
            std::lock_guard lock(mutex_);
            yield_ = nullptr;
            backgroundRunning_ = false;
            if (finished || stop.stop_requested() || stopping_) background_ = nullptr;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable exitedChanged_;
    std::map<QueueId, std::deque<Step>> queues_;  // only queues with work
    std::deque<QueueId> turns_;                   // queues with work, in the order of their next turn
    std::optional<QueueId> running_;              // its queue is not in turns_ while its step runs
    size_t queued_ = 0;                           // jobs in the queues, the running one included
    BackgroundTask background_;
    bool backgroundRunning_ = false;
    std::stop_source* yield_ = nullptr;  // the running background task's, under mutex_
    bool stopping_ = false;
    bool exited_ = false;
    std::jthread thread_;  // last: starts after the members it uses
};
