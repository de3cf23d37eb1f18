// One thread for all device work, in submission order. A task gets a stop token that fires when
// the server stops, so a long salvo or a scan ends early.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

class Worker {
public:
    using Task = std::function<void(const std::stop_token&)>;
    Worker() : thread_([this](std::stop_token stop) { loop(stop); }) {}
    ~Worker() { stop(); }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // False when the queue is full or the worker is stopping.
    bool post(Task task, size_t limit = kQueueLimit) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_ || tasks_.size() >= limit) return false;
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
        return true;
    }
    size_t pending() {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }
    // Drops what has not started, stops what runs, waits for it.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            tasks_.clear();
        }
        thread_.request_stop();
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    static constexpr size_t kQueueLimit = 4096;

private:
    void loop(const std::stop_token& stop) {
        for (;;) {
            Task task;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stop.stop_requested() || !tasks_.empty(); });
                if (stop.stop_requested()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task(stop);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    bool stopping_ = false;
    std::jthread thread_;  // last: starts after the members it uses
};
