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
        taskRunner_.startAfter(statusRunner_, std::move(run));
    else
        taskRunner_.start(std::move(run));
}

void SetupPageBase::startStatusThread() {
    statusRunner_.cancel();
    const DeviceInfo* entry = selectedEntry();
    if (!entry || deviceIndex_ < 0) return;
    linkLabel_->setText(QStringLiteral("Link Down"));
    lockLabel_->setText(QStringLiteral("Unlock"));
    hdcpLabel_->setText(QStringLiteral("Off"));
    if (QLabel* label = txAddressLabel()) label->setText(QStringLiteral("0.0.0.0"));
    linkUp_ = false;
    updateButtons();
    statusRunner_.start([this, target = AddressOf(*entry)](UiTask& task) -> UiApply {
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
    linkLabel_->setText(sample.link ? QStringLiteral("Link Up") : QStringLiteral("Link Down"));
    lockLabel_->setText(sample.lock ? QStringLiteral("Lock") : QStringLiteral("Unlock"));
    hdcpLabel_->setText(sample.hdcp ? QStringLiteral("On") : QStringLiteral("Off"));
    if (QLabel* label = txAddressLabel(); label && txText) label->setText(*txText);
    // Only a link of exactly 1 makes the buttons usable; only 0 takes them away.
    if (sample.link == 0) linkUp_ = false;
    if (sample.link == 1) linkUp_ = true;
    updateButtons();
}

int SetupPageBase::stopDeviceTasks() {
    statusRunner_.cancel();
    taskRunner_.stop();  // an Update runs to its end
    statusRunner_.wait();
    rebootButton_->setText(QStringLiteral("Reboot"));
    resetButton_->setText(QStringLiteral("Factory Reset"));
    linkUp_ = false;
    setBusy(false);
    updateButtons();
    return 1;
}

void SetupPageBase::reject() {
    if (isTx_) IptvLog("OnCancel \n");
    stopDeviceTasks();
    QDialog::reject();
}
