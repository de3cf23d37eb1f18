#include "window_recorder.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "base/services.h"
#include "fleet_recorder.h"

namespace {

class RecordQueue {
public:
    ~RecordQueue() { reset(nullptr); }

    void reset(std::shared_ptr<FleetRecorder> recorder) {
        std::thread old;
        {
            std::lock_guard lock(m_mutex);
            m_recorder = std::move(recorder);
            if (!m_recorder && m_thread.joinable()) {
                m_stopping = true;
                old = std::move(m_thread);
            }
            if (m_recorder && !m_thread.joinable()) {
                m_stopping = false;
                m_thread = std::thread([this] { run(); });
            }
        }
        m_wake.notify_all();
        if (old.joinable()) old.join();
    }

    void push(std::function<void(FleetRecorder&)> write) {
        {
            std::lock_guard lock(m_mutex);
            if (!m_recorder) return;
            m_queue.push_back({m_recorder, std::move(write)});
            ++m_queued;
        }
        m_wake.notify_all();
    }

    void flush() {
        std::unique_lock lock(m_mutex);
        const uint64_t target = m_queued;
        m_done.wait(lock, [&] { return m_written >= target || !m_thread.joinable(); });
    }

private:
    struct Item {
        std::shared_ptr<FleetRecorder> recorder;
        std::function<void(FleetRecorder&)> write;
    };

    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
            // Stopping still writes what was queued: a record accepted is a record kept.
            if (m_queue.empty()) break;
            Item item = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            try {
                item.write(*item.recorder);  // FleetRecorder logs its own failures
            } catch (const std::exception& e) {
                IptvLogError("inventory: not recorded: %s\n", e.what());
            }
            item = {};
            lock.lock();
            ++m_written;
            m_done.notify_all();
        }
        m_done.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    std::deque<Item> m_queue;
    std::shared_ptr<FleetRecorder> m_recorder;
    std::thread m_thread;
    bool m_stopping = false;
    uint64_t m_queued = 0, m_written = 0;
};

RecordQueue& Queue() {
    static RecordQueue queue;
    return queue;
}

}  // namespace

void SetWindowRecorder(std::shared_ptr<FleetRecorder> recorder) { Queue().reset(std::move(recorder)); }

void RecordInWindow(std::function<void(FleetRecorder&)> write) { Queue().push(std::move(write)); }

void FlushWindowRecords() { Queue().flush(); }
