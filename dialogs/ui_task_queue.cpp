#include "ui_task_queue.h"

#include <utility>

void UiTaskQueue::enqueue(UiTaskRunner::Job job, bool usesLink) {
    m_pending.push_back({std::move(job), usesLink});
    if (!m_busy) startNext();
}

void UiTaskQueue::startNext() {
    if (m_pending.empty()) {
        m_busy = false;
        if (m_idle) m_idle();
        return;
    }
    m_busy = true;
    Pending next = std::move(m_pending.front());
    m_pending.pop_front();
    auto go = [this, alive = std::weak_ptr<char>(m_alive), job = std::move(next.job)] {
        if (alive.expired()) return;
        m_runner.start([this, job](UiTask& task) -> UiTaskRunner::Apply {
            UiTaskRunner::Apply apply = job(task);
            return [this, apply = std::move(apply)] {
                if (apply) apply();
                startNext();
            };
        });
    };
    if (m_gate && next.usesLink)
        m_gate(std::move(go));
    else
        go();
}

void UiTaskQueue::stop() {
    m_alive = std::make_shared<char>();
    m_pending.clear();
    m_busy = false;
    m_runner.stop();
}
