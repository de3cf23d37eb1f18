// Device work of a window off the UI thread. A job runs on a worker; what it posts (progress, and
// at its end its result) runs on the UI thread only while the job is still the runner's current
// one: the late results of a cancelled or replaced job are dropped. One job at a time: a new job
// starts once the last has ended, and the UI thread does not wait for that. The runner is a member
// of the QObject its results go to (they are queued to it), and is stopped before anything its jobs
// call goes away.
#pragma once
#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <thread>

#include "ui_tick.h"

class UiTaskRunner;

// A job's side of the runner, used on the worker thread.
class UiTask {
public:
    const std::stop_token& stopToken() const { return m_stop; }
    bool stopRequested() const { return m_stop.stop_requested(); }
    // Queues apply to the UI thread; it runs there only if this job is still current.
    void post(std::function<void()> apply) const;
    // The runner's tick; false when a stop was requested.
    bool pause(std::chrono::milliseconds pause) const { return m_tick(pause, m_stop); }

private:
    friend class UiTaskRunner;
    UiTask(UiTaskRunner* runner, std::stop_token stop, uint64_t generation, TickFn tick)
        : m_runner(runner), m_stop(std::move(stop)), m_generation(generation), m_tick(std::move(tick)) {}

    UiTaskRunner* m_runner;
    std::stop_token m_stop;
    uint64_t m_generation;
    TickFn m_tick;
};

class UiTaskRunner {
public:
    using Apply = std::function<void()>;
    // Runs on the worker; what it returns (may be empty) runs on the UI thread after its posts.
    using Job = std::function<Apply(UiTask&)>;

    explicit UiTaskRunner(QObject* context) : m_context(context) {}
    ~UiTaskRunner() { stop(); }
    UiTaskRunner(const UiTaskRunner&) = delete;
    UiTaskRunner& operator=(const UiTaskRunner&) = delete;

    // The pause behind UiTask::pause, for jobs started afterwards; empty: RealTick.
    void setTick(TickFn tick) { m_tick = tick ? std::move(tick) : RealTick; }

    // Starts job; a job still under way is cancelled and runs out before it.
    void start(Job job);
    // As start, and other's job is cancelled and runs out before it too.
    void startAfter(UiTaskRunner& other, Job job);
    // Asks the job to end early; what it posts still applies.
    void requestStop() { m_worker.request_stop(); }
    // Drops whatever the job posts from now on and asks it to end.
    void cancel();
    // Blocks until the worker has ended; what it posted stays queued.
    void wait();
    // cancel, then wait.
    void stop();
    // A job has started and its result has been neither applied nor cancelled (UI thread).
    bool running() const { return m_running; }

private:
    friend class UiTask;
    void launch(Job job, std::jthread before);

    QObject* const m_context;
    TickFn m_tick = RealTick;
    uint64_t m_generation = 0;  // UI thread only
    bool m_running = false;
    std::jthread m_worker;
};
