#include "site_run_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "fleet_recorder.h"
#include "message_box.h"
#include "site_change_view.h"
#include "site_steps.h"
#include "window_recorder.h"
#include "window_wording.h"

namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }

bool Sendable(const SiteStep& step) { return step.problem.empty() && !step.plan.empty(); }

}  // namespace

SiteRunDialog::SiteRunDialog(QWidget* parent, const QString& title, SiteScan scan)
    : QDialog(parent), m_scan(std::move(scan)) {
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    // The options sit in one widget so that a run under way can lock them.
    m_options = new QWidget(this);
    m_optionRow = new QVBoxLayout(m_options);
    m_optionRow->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_options);
    m_view = new SiteChangeView(this);
    layout->addWidget(m_view, 1);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    layout->addWidget(m_progress);
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    layout->addWidget(m_status);
    auto* buttons = new QHBoxLayout;
    m_send = new QPushButton(QStringLiteral("Send"), this);
    m_stop = new QPushButton(QStringLiteral("Stop"), this);
    m_close = new QPushButton(QStringLiteral("Close"), this);
    buttons->addStretch(1);
    buttons->addWidget(m_send);
    buttons->addWidget(m_stop);
    buttons->addWidget(m_close);
    layout->addLayout(buttons);
    connect(m_send, &QPushButton::clicked, this, [this] { send(); });
    connect(m_stop, &QPushButton::clicked, this, [this] {
        if (m_sending) {
            m_runner.requestStop();
            setStatus(QStringLiteral("Stopping after the device under way…"));
        } else if (m_runner.running()) {
            m_runner.cancel();
            setStatus(QStringLiteral("Comparison stopped; nothing sent."));
        }
        updateButtons();
    });
    connect(m_close, &QPushButton::clicked, this, &SiteRunDialog::reject);
    resize(720, 480);
    updateButtons();
}

SiteRunDialog::~SiteRunDialog() { m_runner.stop(); }

QString SiteRunDialog::statusText() const { return m_status->text(); }

void SiteRunDialog::setStatus(const QString& text) { m_status->setText(text); }

void SiteRunDialog::start() {
    std::function<std::string()> check = fileCheck();
    if (!check) {
        scan();
        return;
    }
    setStatus(QStringLiteral("Reading the file…"));
    m_runner.start([check = std::move(check), this](UiTask&) -> UiTaskRunner::Apply {
        const std::string problem = check();
        return [this, problem] {
            if (problem.empty()) {
                scan();
                return;
            }
            // Refused before anything is scanned or sent.
            setStatus(Sentence(Text(problem)));
            updateButtons();
            Q_EMIT planShown();
        };
    });
    updateButtons();
}

void SiteRunDialog::scan() {
    if (!m_scan) {
        m_scanned = true;
        compare();
        return;
    }
    setStatus(QStringLiteral("Scanning…"));
    m_progress->setRange(0, 0);
    m_scan(this, [this](const QString& problem) {
        m_progress->setRange(0, 1);
        if (!problem.isEmpty()) {
            setStatus(QStringLiteral("No scan: ") + problem);
            Q_EMIT planShown();
            return;
        }
        m_scanned = true;
        scanned();
        compare();
    });
}

void SiteRunDialog::compare() {
    if (!m_scanned || m_sending) return;
    m_plan = {};
    m_rows.clear();
    m_view->clear();
    setStatus(QStringLiteral("Comparing…"));
    m_progress->setRange(0, 0);
    m_runner.start([plan = planner(), this](UiTask& task) -> UiTaskRunner::Apply {
        auto result = std::make_shared<SitePlan>(plan(task.stopToken()));
        return [this, result] { showPlan(*result); };
    });
    updateButtons();
}

void SiteRunDialog::showPlan(const SitePlan& plan) {
    m_plan = plan;
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    m_view->clear();
    m_rows.clear();
    if (!m_plan.error.empty()) {
        setStatus(Sentence(Text(m_plan.error)));
        updateButtons();
        Q_EMIT planShown();
        return;
    }
    size_t changes = 0, devices = 0, problems = 0;
    for (const SiteStep& step : m_plan.steps) {
        if (!step.problem.empty()) {
            ++problems;
            m_rows.push_back(m_view->addProblem(Text(step.heading), Text(step.problem)));
            continue;
        }
        const bool differs = !step.plan.empty();
        changes += step.plan.changes.size();
        devices += differs ? 1 : 0;
        m_rows.push_back(m_view->addDevice(Text(step.heading), step.plan,
                                           differs ? QStringLiteral("will change") : QStringLiteral("unchanged")));
    }
    for (const std::string& line : m_plan.extra) m_view->addLine(Text(line));
    QString status = changes == 0 && m_plan.afterWhat.empty()
                         ? QStringLiteral("Nothing to change.")
                         : Counted(qsizetype(changes), "change", "changes") + QStringLiteral(" on ") +
                               Counted(qsizetype(devices), "device", "devices") + QLatin1Char('.');
    if (problems > 0) status += QStringLiteral(" %1 cannot be sent (in red).").arg(problems);
    if (!m_plan.held.empty()) status += QStringLiteral(" Nothing will be sent: ") + Text(m_plan.held);
    setStatus(status);
    updateButtons();
    Q_EMIT planShown();
}

bool SiteRunDialog::canSend() const {
    if (!m_scanned || m_runner.running() || !m_plan.error.empty() || !m_plan.held.empty()) return false;
    if (!m_plan.afterWhat.empty()) return true;
    for (const SiteStep& step : m_plan.steps)
        if (Sendable(step)) return true;
    return false;
}

bool SiteRunDialog::send() {
    if (!canSend()) return false;
    size_t changes = 0, devices = 0;
    for (const SiteStep& step : m_plan.steps)
        if (Sendable(step)) {
            changes += step.plan.changes.size();
            ++devices;
        }
    QString question = verb() + QStringLiteral(": send ") + Counted(qsizetype(changes), "change", "changes") +
                       QStringLiteral(" to ") + Counted(qsizetype(devices), "device", "devices") +
                       (m_plan.afterWhat.empty() ? QString() : QStringLiteral(" and ") + Text(m_plan.afterWhat)) +
                       QLatin1Char('?');
    const QString details = confirmationDetails();
    if (!details.isEmpty()) question += QStringLiteral("\n\n") + details;
    if (SystemDialogs::showMessage(this, windowTitle(), question, QMessageBox::Question,
                                   QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        setStatus(QStringLiteral("Nothing sent."));
        return false;
    }
    m_sending = true;
    m_progress->setRange(0, static_cast<int>(devices));
    m_progress->setValue(0);
    setStatus(QStringLiteral("Sending…"));
    const auto plan = std::make_shared<const SitePlan>(m_plan);
    const std::vector<int> rows = m_rows;
    m_runner.start([this, plan, rows, verb = verb()](UiTask& task) -> UiTaskRunner::Apply {
        size_t changed = 0, failed = 0, notSent = 0, done = 0;
        bool stopped = false;
        for (size_t i = 0; i < plan->steps.size(); ++i) {
            const SiteStep& step = plan->steps[i];
            const int row = i < rows.size() ? rows[i] : -1;
            if (!step.problem.empty()) {
                ++notSent;
                continue;
            }
            if (step.plan.empty()) continue;
            if (task.stopRequested()) {
                stopped = true;
                ++notSent;
                task.post([this, row] { m_view->setState(row, QStringLiteral("not sent (stopped)"), true); });
                continue;
            }
            task.post([this, row] { m_view->setState(row, QStringLiteral("sending…")); });
            auto report = std::make_shared<const RestoreReport>(RunRestorePlan(step.plan));
            std::vector<EventRecord> events = RestoreEvents(step.plan, *report, Origin::Window);
            if (!events.empty())
                RecordInWindow([events = std::move(events)](FleetRecorder& recorder) mutable {
                    recorder.recordEvents(std::move(events));
                });
            (report->ok() ? changed : failed) += 1;
            task.post([this, row, report, value = static_cast<int>(++done)] {
                m_view->setState(row, report->ok() ? QStringLiteral("done") : QStringLiteral("failed"), !report->ok());
                m_view->setOutcome(row, *report);
                m_progress->setValue(value);
            });
        }
        std::string afterFailure;
        if (plan->after && !stopped) afterFailure = plan->after(failed == 0 && notSent == 0);
        FlushWindowRecords();
        QString summary = verb + QStringLiteral(": ") + Counted(qsizetype(changed), "device", "devices") +
                          QStringLiteral(" changed, %1 failed, %2 not sent").arg(failed).arg(notSent);
        if (stopped) summary += QStringLiteral(" (stopped)");
        summary += QLatin1Char('.');
        if (!afterFailure.empty()) summary += QLatin1Char(' ') + Text(afterFailure);
        return [this, summary] { finish(summary); };
    });
    updateButtons();
    return true;
}

void SiteRunDialog::finish(const QString& summary) {
    m_sending = false;
    // What was shown is no longer what the devices hold: no second send of a stale plan.
    m_plan = {};
    setStatus(summary);
    updateButtons();
    Q_EMIT runFinished(summary);
    if (m_closeWhenDone) QDialog::reject();
}

void SiteRunDialog::updateButtons() {
    m_options->setEnabled(!m_sending);
    m_send->setEnabled(canSend());
    m_stop->setEnabled(m_runner.running());
}

void SiteRunDialog::reject() {
    if (m_sending) {
        // The device under way finishes its commands; then the dialog closes.
        m_runner.requestStop();
        m_closeWhenDone = true;
        setStatus(QStringLiteral("Stopping after the device under way…"));
        return;
    }
    m_runner.cancel();
    QDialog::reject();
}
