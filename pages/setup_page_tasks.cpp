// The setup pages' device work off the UI thread: one task at a time, the status poll between
// tasks, and stopping both before the page changes its copy or closes.
#include <QLabel>
#include <QPushButton>

#include "base/services.h"
#include "setup_page_base.h"
#include "setup_values.h"

using namespace std::chrono_literals;

namespace {
constexpr auto kPollPause = 1000ms;
}  // namespace

void SetupPageBase::runTask(UiTaskRunner::Job job, bool stopStatus, bool restartStatus) {
    setBusy(true);
    UiTaskRunner::Job run = [this, job = std::move(job), restartStatus](UiTask& task) -> UiApply {
        UiApply apply = job(task);
        if (task.stopRequested()) return {};
        return [this, apply = std::move(apply), restartStatus] {
            if (apply) apply();
            setBusy(false);
            if (restartStatus) startStatusThread();
        };
    };
    // The status poll, when it is stopped, ends before the task sends anything.
    if (stopStatus)
        m_taskRunner.startAfter(m_statusRunner, std::move(run));
    else
        m_taskRunner.start(std::move(run));
}

void SetupPageBase::startStatusThread() {
    m_statusRunner.cancel();
    const DeviceInfo* entry = selectedEntry();
    if (!entry || m_deviceIndex < 0) return;
    m_linkLabel->setText(QStringLiteral("Link Down"));
    m_lockLabel->setText(QStringLiteral("Unlock"));
    m_hdcpLabel->setText(QStringLiteral("Off"));
    if (QLabel* label = txAddressLabel()) label->setText(QStringLiteral("0.0.0.0"));
    m_linkUp = false;
    updateButtons();
    m_statusRunner.start([this, target = AddressOf(*entry)](UiTask& task) -> UiApply {
        statusLoop(task, target);
        return {};
    });
}

void SetupPageBase::statusLoop(const UiTask& task, std::array<uint8_t, 4> target) {
    std::array<uint8_t, 4> previousTx{255, 255, 255, 255};
    do {
        if (task.stopRequested()) break;
        const StatusSample sample = pollStatus(target.data());
        std::optional<QString> txText;
        if (sample.txAddress && sample.link != 0 && *sample.txAddress != previousTx) {
            previousTx = *sample.txAddress;
            txText = QString::fromStdString(Ipv4Text(previousTx.data()));
        }
        task.post([this, sample, txText] { applyStatus(sample, txText); });
    } while (task.pause(kPollPause));
}

void SetupPageBase::applyStatus(const StatusSample& sample, const std::optional<QString>& txText) {
    m_linkLabel->setText(sample.link ? QStringLiteral("Link Up") : QStringLiteral("Link Down"));
    m_lockLabel->setText(sample.lock ? QStringLiteral("Lock") : QStringLiteral("Unlock"));
    m_hdcpLabel->setText(sample.hdcp ? QStringLiteral("On") : QStringLiteral("Off"));
    if (QLabel* label = txAddressLabel(); label && txText) label->setText(*txText);
    // Only a link of exactly 1 makes the buttons usable; only 0 takes them away.
    if (sample.link == 0) m_linkUp = false;
    if (sample.link == 1) m_linkUp = true;
    updateButtons();
}

int SetupPageBase::stopDeviceTasks() {
    m_statusRunner.cancel();
    m_taskRunner.stop();  // an Update runs to its end
    m_statusRunner.wait();
    m_rebootButton->setText(QStringLiteral("Reboot"));
    m_resetButton->setText(QStringLiteral("Factory Reset"));
    m_linkUp = false;
    setBusy(false);
    updateButtons();
    return 1;
}

void SetupPageBase::reject() {
    if (m_isTx) IptvLog("OnCancel \n");
    stopDeviceTasks();
    QDialog::reject();
}
