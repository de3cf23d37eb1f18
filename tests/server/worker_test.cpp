// The device worker: commands that send to devices get past the background scan at once, the scan
// runs again after them, and nothing else interrupts it; sessions take turns, one step each.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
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

// Jobs posted while the worker is held, then let go: the order their steps ran in.
struct Job {
    Worker::QueueId queue;
    std::string name;
    int steps;
};

std::vector<std::string> StepOrder(const std::vector<Job>& jobs, bool withBackground = false) {
    Trace trace;
    Worker worker;
    EXPECT_TRUE(worker.post([&](const std::stop_token&) { trace.waitStarted(); }));
    if (withBackground) {
        EXPECT_TRUE(worker.postBackground([&](const std::stop_token&) {
            trace.add("scan");
            return true;
        }));
    }
    for (const Job& job : jobs) {
        auto done = std::make_shared<int>(0);
        EXPECT_TRUE(worker.postSteps(job.queue, [&trace, job, done](const std::stop_token&) {
            ++*done;
            trace.add(job.name + (job.steps > 1 ? std::to_string(*done) : ""));
            return *done == job.steps;
        }));
    }
    size_t total = withBackground ? 1 : 0;
    for (const Job& job : jobs) total += static_cast<size_t>(job.steps);
    {
        std::lock_guard lock(trace.mutex);
        trace.started = true;
        trace.changed.notify_all();
    }
    trace.waitFor(total);
    return trace.steps;
}

TEST(Worker, SessionsTakeTurnsOneStepEach) {
    struct Case {
        const char* what;
        std::vector<Job> jobs;
        bool background;
        std::vector<std::string> order;
    };
    const std::vector<Case> cases = {
        {"a single route waits for one step of a long salvo",
         {{1, "salvo", 4}, {2, "route", 1}},
         false,
         {"salvo1", "route", "salvo2", "salvo3", "salvo4"}},
        {"two salvos interleave", {{1, "a", 3}, {2, "b", 2}}, false, {"a1", "b1", "a2", "b2", "a3"}},
        {"a session's own commands keep their order",
         {{1, "first", 2}, {1, "second", 1}, {2, "other", 1}},
         false,
         {"first1", "other", "first2", "second"}},
        {"the shared queue takes its turn too",
         {{1, "salvo", 3}, {Worker::kSharedQueue, "mqtt", 1}, {Worker::kSharedQueue, "poll", 1}},
         false,
         {"salvo1", "mqtt", "salvo2", "poll", "salvo3"}},
        {"the background scan waits for the end of a stepped job",
         {{1, "salvo", 3}},
         true,
         {"salvo1", "salvo2", "salvo3", "scan"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(StepOrder(c.jobs, c.background), c.order);
    }
}

// A job that is never done by itself (a salvo of routes still to go) ends with the worker.
TEST(Worker, StoppingEndsASteppedJob) {
    Trace trace;
    Worker worker;
    ASSERT_TRUE(worker.postSteps(1, [&](const std::stop_token&) {
        if (trace.steps.empty()) trace.add("first step");
        return false;
    }));
    trace.waitFor(1);
    worker.stop();
    EXPECT_EQ(worker.pending(), 0u);
    EXPECT_FALSE(worker.postSteps(1, [](const std::stop_token&) { return true; }));
}

}  // namespace
