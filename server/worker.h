// One thread for all device work, in submission order. A task gets a stop token that fires when
// the server stops, so a long salvo or a scan ends early. A background task (the periodic scan)
// gives way: when an urgent task is posted while it runs, its token fires too, and it runs again
// once the tasks queued meanwhile are done.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

class Worker {
public:
    using Task = std::function<void(const std::stop_token&)>;
    // Returns false when it gave way before its end; it is then queued again.
    using BackgroundTask = std::function<bool(const std::stop_token&)>;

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

    // False when the queue is full or the worker is stopping. A running background task gives way
    // to an urgent one; the others wait for its end.
    bool post(Task task, bool urgent = false) { return add(std::move(task), urgent); }
    // Unless one is queued or running already.
    bool postBackground(BackgroundTask task) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_ || backgroundQueued_ || tasks_.size() >= kQueueLimit) return false;
            backgroundQueued_ = true;
            tasks_.push_back({{}, std::move(task)});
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
    struct Item {
        Task task;
        BackgroundTask background;
    };

    void requestStop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            tasks_.clear();
        }
        thread_.request_stop();
        wake_.notify_all();
    }

    bool add(Task task, bool urgent) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_ || tasks_.size() >= kQueueLimit) return false;
            tasks_.push_back({std::move(task), {}});
            if (urgent && yield_) yield_->request_stop();
        }
        wake_.notify_one();
        return true;
    }

    void loop(const std::stop_token& stop) {
        for (;;) {
            Item item;
            std::stop_source yield;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stop.stop_requested() || !tasks_.empty(); });
                if (stop.stop_requested()) return;
                item = std::move(tasks_.front());
                tasks_.pop_front();
                if (item.background) {
                    // Commands queued behind it go first.
                    if (!tasks_.empty()) {
                        tasks_.push_back(std::move(item));
                        continue;
                    }
                    yield_ = &yield;
                }
            }
            if (!item.background) {
                item.task(stop);
                continue;
            }
            const std::stop_callback forward(stop, [&yield] { yield.request_stop(); });
            const bool finished = item.background(yield.get_token());
            std::lock_guard lock(mutex_);
            yield_ = nullptr;
            if (finished || stop.stop_requested() || stopping_)
                backgroundQueued_ = false;
            else
                tasks_.push_back(std::move(item));
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable exitedChanged_;
    std::deque<Item> tasks_;
    std::stop_source* yield_ = nullptr;  // the running background task's, under mutex_
    bool backgroundQueued_ = false;
    bool stopping_ = false;
    bool exited_ = false;
    std::jthread thread_;  // last: starts after the members it uses
};
