#include "ui_task_runner.h"

#include <memory>

void UiTask::post(std::function<void()> apply) const {
    QMetaObject::invokeMethod(
        m_runner->m_context,
        [runner = m_runner, generation = m_generation, apply = std::move(apply)] {
            if (generation == runner->m_generation) apply();
        },
        Qt::QueuedConnection);
}

void UiTaskRunner::start(Job job) {
    cancel();
    launch(std::move(job), std::move(m_worker));
}

void UiTaskRunner::startAfter(UiTaskRunner& other, Job job) {
    other.cancel();
    cancel();
    // The worker's own slot holds this runner's last worker; the other's goes with the job.
    auto previous = std::make_shared<std::jthread>(std::move(other.m_worker));
    launch(
        [previous, job = std::move(job)](UiTask& task) {
            if (previous->joinable()) previous->join();
            return job(task);
        },
        std::move(m_worker));
}

void UiTaskRunner::launch(Job job, std::jthread before) {
    const uint64_t generation = ++m_generation;
    m_running = true;
    m_worker = std::jthread([this, generation, tick = m_tick, job = std::move(job),
                             before = std::move(before)](std::stop_token stop) mutable {
        if (before.joinable()) before.join();
        UiTask task(this, std::move(stop), generation, std::move(tick));
        Apply apply = job(task);
        task.post([this, apply = std::move(apply)] {
            m_running = false;
            if (apply) apply();
        });
    });
}

void UiTaskRunner::cancel() {
    ++m_generation;
    m_running = false;
    m_worker.request_stop();
}

void UiTaskRunner::wait() {
    if (m_worker.joinable()) m_worker.join();
}

void UiTaskRunner::stop() {
    cancel();
    wait();
}
