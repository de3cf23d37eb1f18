// A page's device commands, one after another in the order they were asked for. A UiTaskRunner
// keeps only its latest job's result; here each job starts once the one before has applied its
// outcome, so none is dropped. Before each job the gate (if any) is asked for the device link (a
// scan gives way there); after the last job the idle hook runs (the scan starts again).
#pragma once
#include <QObject>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

#include "ui_task_runner.h"

class UiTaskQueue {
public:
    // Calls go (on the UI thread) once the job may use the device link.
    using Gate = std::function<void(std::function<void()> go)>;

    explicit UiTaskQueue(QObject* context) : m_runner(context) {}

    void setGate(Gate gate) { m_gate = std::move(gate); }
    void setIdle(std::function<void()> idle) { m_idle = std::move(idle); }

    // Runs job after every job queued before it (UI thread); a job that does not use the device
    // link (an inventory change) passes no gate.
    void enqueue(UiTaskRunner::Job job, bool usesLink = true);
    // A job is running or waiting for its turn.
    bool busy() const { return m_busy; }
    size_t waiting() const { return m_pending.size(); }
    // Drops the jobs not yet started, cancels the one under way and waits for it.
    void stop();

private:
    void startNext();

    UiTaskRunner m_runner;
    struct Pending {
        UiTaskRunner::Job job;
        bool usesLink;
    };
    std::deque<Pending> m_pending;
    Gate m_gate;
    std::function<void()> m_idle;
    bool m_busy = false;
    // A gate may call go after a stop or after the queue is gone: go then does nothing.
    std::shared_ptr<char> m_alive = std::make_shared<char>();
};
