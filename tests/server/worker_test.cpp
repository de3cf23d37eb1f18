// The device worker: commands that send to devices get past the background scan at once, the scan
// runs again after them, and nothing else interrupts it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "worker.h"

namespace {

// What ran, in order, and a gate the background task waits at until it is stopped or let through.
struct Trace {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> steps;
    bool started = false;
    bool release = false;

    void add(const std::string& step) {
        std::lock_guard lock(mutex);
        steps.push_back(step);
        changed.notify_all();
    }
    void waitFor(size_t count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return steps.size() >= count; });
    }
    void waitStarted() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return started; });
        started = false;
    }
    void letThrough() {
        std::lock_guard lock(mutex);
        release = true;
        changed.notify_all();
    }
    // The background task: true when it ran to its end.
    bool background(const std::stop_token& stop) {
        std::unique_lock lock(mutex);
        started = true;
        changed.notify_all();
        std::stop_callback wake(stop, [this] {
            std::lock_guard inner(mutex);
            changed.notify_all();
        });
        changed.wait(lock, [&] { return release || stop.stop_requested(); });
        const bool finished = !stop.stop_requested();
        steps.push_back(finished ? "scan done" : "scan gave way");
        changed.notify_all();
        return finished;
    }
};

TEST(Worker, UrgentTaskStopsTheBackgroundTaskWhichRunsAgainAfterIt) {
    Trace trace;
    Worker worker;
    ASSERT_TRUE(worker.postBackground([&](const std::stop_token& s) { return trace.background(s); }));
    trace.waitStarted();
    EXPECT_FALSE(worker.postBackground([](const std::stop_token&) { return true; }));  // one is enough
    ASSERT_TRUE(worker.post([&](const std::stop_token&) { trace.add("route"); }, true));
    trace.waitStarted();  // again, after the route
    trace.letThrough();
    trace.waitFor(3);
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"scan gave way", "route", "scan done"}));
    // Finished: a new one may be queued.
    ASSERT_TRUE(worker.post([&](const std::stop_token&) { trace.add("after"); }));
    trace.waitFor(4);
    EXPECT_TRUE(worker.postBackground([](const std::stop_token&) { return true; }));
}

TEST(Worker, OtherTasksWaitForTheBackgroundTask) {
    Trace trace;
    Worker worker;
    ASSERT_TRUE(worker.postBackground([&](const std::stop_token& s) { return trace.background(s); }));
    trace.waitStarted();
    ASSERT_TRUE(worker.post([&](const std::stop_token&) { trace.add("device list"); }));
    trace.letThrough();
    trace.waitFor(2);
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"scan done", "device list"}));
}

TEST(Worker, QueuedBackgroundTaskLetsLaterTasksGoFirst) {
    Trace trace;
    Worker worker;
    ASSERT_TRUE(worker.post([&](const std::stop_token&) {
        trace.waitStarted();  // blocks the worker until the test has queued the rest
    }));
    ASSERT_TRUE(worker.postBackground([&](const std::stop_token&) {
        trace.add("scan");
        return true;
    }));
    ASSERT_TRUE(worker.post([&](const std::stop_token&) { trace.add("route"); }, true));
    {
        std::lock_guard lock(trace.mutex);
        trace.started = true;
        trace.changed.notify_all();
    }
    trace.waitFor(2);
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"route", "scan"}));
}

TEST(Worker, StoppingEndsTheBackgroundTaskForGood) {
    Trace trace;
    Worker worker;
    ASSERT_TRUE(worker.postBackground([&](const std::stop_token& s) { return trace.background(s); }));
    trace.waitStarted();
    worker.stop();
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"scan gave way"}));
    EXPECT_FALSE(worker.post([](const std::stop_token&) {}, true));
}

// A device exchange does not see the stop; shutdown does not wait for it beyond its bound.
TEST(Worker, StopWithinGivesUpOnATaskThatDoesNotEnd) {
    Trace trace;
    Worker worker;
    ASSERT_TRUE(worker.post([&](const std::stop_token&) {
        std::unique_lock lock(trace.mutex);
        trace.started = true;
        trace.changed.notify_all();
        trace.changed.wait(lock, [&] { return trace.release; });
    }));
    trace.waitStarted();
    EXPECT_FALSE(worker.stopWithin(std::chrono::milliseconds(50)));
    trace.letThrough();  // the destructor joins it
}

TEST(Worker, StopWithinWaitsForATaskThatSeesTheStop) {
    Trace trace;
    Worker worker;
    ASSERT_TRUE(worker.postBackground([&](const std::stop_token& s) { return trace.background(s); }));
    trace.waitStarted();
    EXPECT_TRUE(worker.stopWithin(std::chrono::seconds(30)));
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"scan gave way"}));
}

}  // namespace
