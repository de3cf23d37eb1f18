#include "setup_page_base.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <cstring>

#include "control_id.h"
#include "device_table.h"
#include "services.h"
#include "setup_layout.h"
#include "setup_values.h"

using namespace std::chrono_literals;

namespace {
constexpr auto kPollPause = 1000ms;
constexpr auto kCountdownStep = 1000ms;
const QString kDash = QStringLiteral("-----");

std::array<uint8_t, 4> AddressOf(const DeviceInfo& entry) {
    std::array<uint8_t, 4> address{};
    std::copy_n(entry.ipAddress, 4, address.begin());
    return address;
}
}  // namespace

QString FieldQString(const uint8_t* field, size_t size) {
    const std::string_view text = FieldText(field, size);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

SetupPageBase::SetupPageBase(int isTx, const QString& caption, const CommonIds& ids, QWidget* parent)
    : QDialog(parent), isTx_(isTx) {
    setWindowTitle(caption);
    combo_ = new QComboBox(this);
    SetControlId(combo_, ids.combo);
    combo_->setMinimumContentsLength(24);
    combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    nameLabel_ = newDashLabel(ids.nameLabel);
    addressLabel_ = newDashLabel(ids.addressLabel);
    linkLabel_ = newDashLabel(ids.linkLabel);
    lockLabel_ = newDashLabel(ids.lockLabel);
    hdcpLabel_ = newDashLabel(ids.hdcpLabel);
    updateButton_ = newButton(ids.update, QStringLiteral("Update"));
    rebootButton_ = newButton(ids.reboot, QStringLiteral("Reboot"));
    upgradeButton_ = newButton(ids.upgrade, QStringLiteral("Firmware Upgrade"));
    resetButton_ = newButton(ids.reset, QStringLiteral("Factory Reset"));
    // Room for the countdown texts, so the row does not jump while they run.
    rebootButton_->setMinimumWidth(rebootButton_->fontMetrics().horizontalAdvance(QStringLiteral("Reboot(10)")) + 24);
    resetButton_->setMinimumWidth(
        resetButton_->fontMetrics().horizontalAdvance(QStringLiteral("Factory Reset(10)")) + 24);

    connect(combo_, &QComboBox::activated, this, &SetupPageBase::onSelection);
    connect(updateButton_, &QPushButton::clicked, this, &SetupPageBase::onUpdate);
    connect(rebootButton_, &QPushButton::clicked, this, &SetupPageBase::onReboot);
    connect(upgradeButton_, &QPushButton::clicked, this, &SetupPageBase::onFirmwareUpgrade);
    connect(resetButton_, &QPushButton::clicked, this, &SetupPageBase::onFactoryReset);
}

SetupPageBase::~SetupPageBase() { stopDeviceTasks(); }

QLabel* SetupPageBase::newDashLabel(int id) {
    auto* label = new QLabel(kDash, this);
    SetControlId(label, id);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QPushButton* SetupPageBase::newButton(int id, const QString& text) {
    auto* button = new QPushButton(text, this);
    SetControlId(button, id);
    button->setAutoDefault(false);  // Enter does nothing on these pages
    return button;
}

void SetupPageBase::OnInitDialog() {
    if (isTx_) IptvLog("OnInitDialog  deviceIndex %d\n", deviceIndex_);
    entries_.clear();
    updateButtons();
    refreshDeviceList();
}

QBoxLayout* SetupPageBase::newDeviceColumn(const QString& family,
                                           const std::vector<std::pair<QString, QLabel*>>& infoRows) {
    auto* selection = NewGroup(family + QStringLiteral(" Device Selection"), this);
    (new QVBoxLayout(selection))->addWidget(combo_);

    auto* info = NewGroup(family + QStringLiteral(" Device Info"), this);
    QFormLayout* infoForm = NewForm(info);
    infoForm->addRow(QStringLiteral("Device Name:"), nameLabel_);
    infoForm->addRow(QStringLiteral("Device IP:"), addressLabel_);
    infoForm->addRow(QStringLiteral("Lan Status:"), linkLabel_);
    infoForm->addRow(QStringLiteral("Video Lock:"), lockLabel_);
    infoForm->addRow(QStringLiteral("HDCP:"), hdcpLabel_);
    for (const auto& [text, label] : infoRows) infoForm->addRow(text, label);

    auto* column = new QVBoxLayout;
    column->addWidget(selection);
    column->addWidget(info);
    column->addStretch(1);
    return column;
}

void SetupPageBase::layOutPage(QBoxLayout* deviceColumn, QWidget* parameters) {
    settingsArea_ = parameters;
    auto* top = new QHBoxLayout;
    top->addLayout(deviceColumn);
    top->addWidget(parameters, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton* button : {updateButton_, rebootButton_, upgradeButton_, resetButton_}) buttons->addWidget(button);
    auto* page = new QVBoxLayout(this);
    page->addLayout(top);
    page->addLayout(buttons);
}

DeviceInfo* SetupPageBase::selectedEntry() {
    const int index = combo_->currentIndex();
    return index >= 0 && index < static_cast<int>(entries_.size()) ? &entries_[static_cast<size_t>(index)] : nullptr;
}

void SetupPageBase::refreshDeviceList() {
    if (busy_) return;  // a task holds the selection; the next refresh catches up
    DeviceArray fresh;
    IptvGetDeviceArray(isTx_, &fresh);
    const auto count = static_cast<size_t>(std::max(fresh.entryCount, 0));
    bool changed = entries_.empty() || entries_.size() != count;
    for (size_t i = 0; !changed && i < count; ++i) {
        const DeviceInfo& had = entries_[i];
        const DeviceInfo& now = fresh.entries[i];
        changed = std::memcmp(had.name, now.name, sizeof had.name) != 0 ||
                  std::memcmp(had.ipAddress, now.ipAddress, sizeof had.ipAddress) != 0 ||
                  had.commandPort != now.commandPort;
    }
    if (changed) {
        if (statusThread_.joinable()) {
            ++statusGeneration_;
            statusThread_.request_stop();
            statusThread_.join();
        }
        combo_->clear();
        entries_.assign(fresh.entries, fresh.entries + count);
        for (const DeviceInfo& entry : entries_) combo_->addItem(FieldQString(entry.name, sizeof entry.name));
        combo_->setCurrentIndex(-1);
        SetInitEntryDisplay();
    }
    IptvFreeDeviceArray(&fresh);
    if (deviceIndex_ >= 0) startStatusThread();
}

void SetupPageBase::SetInitEntryDisplay() {
    if (isTx_) IptvLog("SetInitEntryDisplay \n");
    for (QLabel* label : {nameLabel_, addressLabel_, linkLabel_, lockLabel_, hdcpLabel_, txAddressLabel()}) {
        if (label) label->setText(kDash);
    }
    clearSettingsDisplay();
    deviceIndex_ = -1;
    linkUp_ = false;
    updateButtons();
}

bool SetupPageBase::selectDevice(const DeviceInfo& device) {
    auto same = [&](const DeviceInfo& entry, const auto member, size_t size) {
        return std::memcmp(entry.*member, device.*member, size) == 0;
    };
    auto found = std::find_if(entries_.begin(), entries_.end(), [&](const DeviceInfo& entry) {
        return same(entry, &DeviceInfo::macAddress, sizeof device.macAddress);
    });
    if (found == entries_.end()) {
        found = std::find_if(entries_.begin(), entries_.end(), [&](const DeviceInfo& entry) {
            return same(entry, &DeviceInfo::ipAddress, sizeof device.ipAddress);
        });
    }
    if (found == entries_.end() || busy_) return false;
    const int index = static_cast<int>(found - entries_.begin());
    combo_->setCurrentIndex(index);
    onSelection(index);
    return true;
}

void SetupPageBase::onSelection(int selIndex) {
    if (isTx_) IptvLog("OnCbnSelendokComboTxDeviceList  selIndex:%d, deviceIndex:%d \n", selIndex, deviceIndex_);
    if (selIndex == deviceIndex_ || busy_ || selIndex < 0 || selIndex >= static_cast<int>(entries_.size())) return;
    Job read = readJob(entries_[static_cast<size_t>(selIndex)]);
    runTask(
        [this, read, selIndex](std::stop_token stop) -> UiApply {
            UiApply show = read(stop);
            if (!show) return {};
            return [this, show, selIndex] {
                show();
                deviceIndex_ = selIndex;
            };
        },
        true, true);
}

void SetupPageBase::showEntryIdentity(const uint8_t deviceName[32]) {
    DeviceInfo* entry = selectedEntry();
    if (!entry) return;
    addressLabel_->setText(QString::fromStdString(Ipv4Text(entry->ipAddress)));
    if (std::memcmp(entry->name, deviceName, sizeof entry->name) != 0) {
        std::memcpy(entry->name, deviceName, sizeof entry->name);  // the page's copy only
        combo_->setItemText(combo_->currentIndex(), FieldQString(entry->name, sizeof entry->name));
    }
    nameLabel_->setText(FieldQString(entry->name, sizeof entry->name));
}

void SetupPageBase::adoptWrittenName(int index, const uint8_t name[32], const QString& text) {
    if (index < 0 || index >= static_cast<int>(entries_.size())) return;
    std::memcpy(entries_[static_cast<size_t>(index)].name, name, sizeof entries_[0].name);
    combo_->setItemText(index, text);
}

void SetupPageBase::onUpdate() {
    DeviceInfo* entry = selectedEntry();
    if (!entry || busy_) return;
    // The status thread keeps polling; DataIo puts its commands between Update's.
    runTask(updateJob(*entry, combo_->currentIndex()), false, false);
}

void SetupPageBase::onReboot() {
    DeviceInfo* entry = selectedEntry();
    if (!entry || busy_) return;
    const uint64_t generation = taskGeneration_;
    runTask(
        [this, target = AddressOf(*entry), generation](std::stop_token stop) -> UiApply {
            if (sendReboot(target.data()) != 0) IptvLog("reboot is failed\n");
            if (!countdown(rebootButton_, "Reboot(%d)", stop, generation)) return {};
            return [this] {
                rebootButton_->setText(QStringLiteral("Reboot"));
                if (DeviceInfo* rebooted = selectedEntry()) afterReboot(*rebooted);
            };
        },
        true, true);
}

void SetupPageBase::onFactoryReset() {
    DeviceInfo* entry = selectedEntry();
    if (!entry || busy_) return;
    const uint64_t generation = taskGeneration_;
    runTask(
        [this, target = AddressOf(*entry), generation, read = readJob(*entry)](std::stop_token stop) -> UiApply {
            if (sendFactoryReset(target.data()) != 0) IptvLog("factory reset is failed\n");
            if (!countdown(resetButton_, "Factory Reset(%d)", stop, generation)) return {};
            postButtonText(resetButton_, QStringLiteral("Factory Reset"), generation);
            for (;;) {
                int lanStatus = 0;
                if (readLanStatus(target.data(), &lanStatus) == 0 && lanStatus == 1) break;
                if (!tick_(kPollPause, stop)) return {};
            }
            return read(stop);
        },
        true, true);
}

void SetupPageBase::onFirmwareUpgrade() {
    DeviceInfo* entry = selectedEntry();
    if (!entry || busy_) return;
    // The task only waits for the status thread to end; the dialog runs on the UI thread.
    runTask([this, chosen = *entry](std::stop_token) -> UiApply { return [this, chosen] { runUpgradeDialog(chosen); }; },
            true, true);
}

bool SetupPageBase::countdown(QPushButton* button, const char* format, const std::stop_token& stop,
                              uint64_t generation) {
    for (int n = 10; n >= 0; --n) {
        postButtonText(button, QString::asprintf(format, n), generation);
        if (!tick_(kCountdownStep, stop)) return false;
    }
    return true;
}

void SetupPageBase::postButtonText(QPushButton* button, const QString& text, uint64_t generation) {
    QMetaObject::invokeMethod(
        this,
        [this, button, text, generation] {
            if (generation == taskGeneration_) button->setText(text);
        },
        Qt::QueuedConnection);
}

void SetupPageBase::runTask(Job job, bool stopStatus, bool restartStatus) {
    setBusy(true);
    std::jthread retiring;
    if (stopStatus) {
        ++statusGeneration_;
        statusThread_.request_stop();
        retiring = std::move(statusThread_);
    }
    if (taskThread_.joinable()) taskThread_.join();  // the last task has posted its result already
    const uint64_t generation = taskGeneration_;
    taskThread_ = std::jthread([this, retiring = std::move(retiring), job = std::move(job), restartStatus,
                                generation](std::stop_token stop) mutable {
        if (retiring.joinable()) retiring.join();
        UiApply apply = job(stop);
        if (stop.stop_requested()) return;
        QMetaObject::invokeMethod(
            this,
            [this, apply = std::move(apply), restartStatus, generation] {
                if (generation != taskGeneration_) return;
                if (apply) apply();
                setBusy(false);
                if (restartStatus) startStatusThread();
            },
            Qt::QueuedConnection);
    });
}

void SetupPageBase::startStatusThread() {
    if (statusThread_.joinable()) {
        ++statusGeneration_;
        statusThread_.request_stop();
        statusThread_.join();
    }
    const DeviceInfo* entry = selectedEntry();
    if (!entry || deviceIndex_ < 0) return;
    const uint64_t generation = ++statusGeneration_;
    linkLabel_->setText(QStringLiteral("Link Down"));
    lockLabel_->setText(QStringLiteral("Unlock"));
    hdcpLabel_->setText(QStringLiteral("Off"));
    if (QLabel* label = txAddressLabel()) label->setText(QStringLiteral("0.0.0.0"));
    linkUp_ = false;
    updateButtons();
    statusThread_ = std::jthread([this, target = AddressOf(*entry), generation](std::stop_token stop) {
        statusLoop(stop, target, generation);
    });
}

void SetupPageBase::statusLoop(std::stop_token stop, std::array<uint8_t, 4> target, uint64_t generation) {
    std::array<uint8_t, 4> previousTx{255, 255, 255, 255};
    do {
        if (stop.stop_requested()) break;
        const StatusSample sample = pollStatus(target.data());
        std::optional<QString> txText;
        if (sample.txAddress && sample.link != 0 && *sample.txAddress != previousTx) {
            previousTx = *sample.txAddress;
            txText = QString::fromStdString(Ipv4Text(previousTx.data()));
        }
        QMetaObject::invokeMethod(
            this, [this, generation, sample, txText] { applyStatus(generation, sample, txText); },
            Qt::QueuedConnection);
    } while (tick_(kPollPause, stop));
}

void SetupPageBase::applyStatus(uint64_t generation, const StatusSample& sample,
                                const std::optional<QString>& txText) {
    if (generation != statusGeneration_) return;
    linkLabel_->setText(sample.link ? QStringLiteral("Link Up") : QStringLiteral("Link Down"));
    lockLabel_->setText(sample.lock ? QStringLiteral("Lock") : QStringLiteral("Unlock"));
    hdcpLabel_->setText(sample.hdcp ? QStringLiteral("On") : QStringLiteral("Off"));
    if (QLabel* label = txAddressLabel(); label && txText) label->setText(*txText);
    // Only a link of exactly 1 makes the buttons usable; only 0 takes them away.
    if (sample.link == 0) linkUp_ = false;
    if (sample.link == 1) linkUp_ = true;
    updateButtons();
}

void SetupPageBase::setBusy(bool busy) {
    if (busy_ == busy) return;
    busy_ = busy;
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
    updateButtons();
    Q_EMIT busyChanged(busy);
}

void SetupPageBase::updateButtons() {
    const bool usable = deviceIndex_ >= 0 && linkUp_ && !busy_;
    for (QPushButton* button : {updateButton_, rebootButton_, upgradeButton_, resetButton_}) button->setEnabled(usable);
    combo_->setEnabled(!busy_);
    if (settingsArea_) settingsArea_->setEnabled(!busy_);
}

int SetupPageBase::stopDeviceTasks() {
    ++statusGeneration_;
    ++taskGeneration_;
    statusThread_.request_stop();
    taskThread_.request_stop();
    if (taskThread_.joinable()) taskThread_.join();  // an Update runs to its end
    if (statusThread_.joinable()) statusThread_.join();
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
