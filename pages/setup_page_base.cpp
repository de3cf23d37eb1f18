#include "setup_page_base.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <cstring>

#include "base/services.h"
#include "commands/device_table.h"
#include "control_id.h"
#include "device_text.h"
#include "jobs/address_change.h"
#include "jobs/ip_rules.h"
#include "jobs/routing_update.h"
#include "message_dialogs.h"
#include "setup_layout.h"
#include "setup_values.h"

using namespace std::chrono_literals;

namespace {
constexpr auto kPollPause = 1000ms;
constexpr auto kCountdownStep = 1000ms;
const QString kDash = QStringLiteral("-----");

// The captions the user sees for the record's fields.
QString FieldCaption(const std::string& field) {
    static const std::pair<const char*, const char*> captions[] = {
        {"deviceName", "Device Name"},
        {"dhcpMode", "DHCP"},
        {"ipSetup", "IP Setup"},
        {"groupId", "Group ID"},
        {"uartBaudrate", "Uart Baudrate"},
        {"fHdKBitrate", "FHD bit rate"},
        {"hdKBitrate", "HD bit rate"},
        {"sdKBitrate", "SD bit rate"},
        {"streamOutputPath", "Stream Output Path"},
        {"downscale", "Downscale Setup"},
        {"fullHdDownscale", "Full HD downscale"},
        {"hdDownscale", "HD downscale"},
        {"macAddress", "Mac Address"},
        {"firmwareVersion", "firmware version"},
        {"streamingMode", "Streaming Mode"},
        {"screenMode", "Screen"},
        {"txIpAddress", "TX address"},
        {"infoDisplayMode", "Info Display"},
    };
    for (const auto& [name, caption] : captions)
        if (field == name) return QString::fromLatin1(caption);
    return QString::fromStdString(field);
}

QString Captions(const std::vector<std::string>& fields) {
    QStringList captions;
    for (const std::string& field : fields) captions.append(FieldCaption(field));
    return captions.join(QStringLiteral(", "));
}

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
    resetButton_->setMinimumWidth(resetButton_->fontMetrics().horizontalAdvance(QStringLiteral("Factory Reset(10)")) +
                                  24);

    statusLine_ = new QLabel(this);
    statusLine_->setObjectName(QStringLiteral("statusLine"));
    statusLine_->setTextFormat(Qt::PlainText);
    statusLine_->setWordWrap(true);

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
    page->addWidget(statusLine_);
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
        statusRunner_.cancel();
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
    const DeviceInfo& entry = entries_[static_cast<size_t>(selIndex)];
    Job read = readJob(entry);
    showStatus(QStringLiteral("Reading the settings of ") + DeviceLabel(entry) + QStringLiteral("..."));
    runTask(
        [this, read, selIndex](UiTask& task) -> UiApply {
            UiApply show = read(task.stopToken());
            if (!show) return {};
            return [this, show, selIndex] {
                lastReadOk_ = false;
                show();
                if (!lastReadOk_) return;
                deviceIndex_ = selIndex;
                showStatus({});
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
    if (!entry || busy_ || deviceIndex_ < 0) return;
    markField(nullptr);
    showStatus({});
    Job job = updateJob(*entry, combo_->currentIndex());
    if (!job) return;  // refused: the reason is shown
    showStatus(QStringLiteral("Updating ") + DeviceLabel(*entry) + QStringLiteral("..."));
    // The status thread keeps polling; DataIo puts its commands between Update's.
    runTask([job = std::move(job)](UiTask& task) { return job(task.stopToken()); }, false, false);
}

SetupPageBase::Job SetupPageBase::refuse(QWidget* field, const QString& reason) {
    markField(field);
    showStatus(reason + QStringLiteral("\nNothing was sent."));
    return {};
}

void SetupPageBase::showStatus(const QString& text) { statusLine_->setText(text); }

void SetupPageBase::markField(QWidget* field) {
    if (markedField_) {
        if (auto* address = qobject_cast<CIpAddressCtrl*>(markedField_.data()))
            address->setFlagged(false);
        else
            markedField_->setStyleSheet({});
    }
    markedField_ = field;
    if (!field) return;
    if (auto* address = qobject_cast<CIpAddressCtrl*>(field))
        address->setFlagged(true);
    else
        field->setStyleSheet(QStringLiteral("border: 2px solid #c00000;"));
    field->setProperty("failed", true);
}

bool SetupPageBase::collectIpSetup(const IpSetupControls& controls, const std::array<uint8_t, 12>& have,
                                   std::array<uint8_t, 12>& ipSetup, int& dhcpMode) {
    dhcpMode = controls.dhcp->isChecked() ? 1 : 0;
    const std::array<std::pair<CIpAddressCtrl*, IpField>, 3> fields{{{controls.address, IpField::Address},
                                                                     {controls.netmask, IpField::Mask},
                                                                     {controls.gateway, IpField::Gateway}}};
    std::array<Ipv4Octets, 3> values{};
    for (size_t i = 0; i < fields.size(); ++i) {
        QString problem;
        if (!fields[i].first->checkedAddress(values[i].data(), &problem)) {
            refuse(fields[i].first,
                   QString::fromStdString(FieldName(fields[i].second)) + QStringLiteral(": ") + problem);
            return false;
        }
        std::copy(values[i].begin(), values[i].end(), ipSetup.begin() + static_cast<long>(4 * i));
    }
    if (ipSetup == have) return true;
    if (const auto problem = CheckIpSetup(values[0], values[1], values[2])) {
        refuse(fields[static_cast<size_t>(problem->field)].first,
               QString::fromStdString(FieldName(problem->field) + ": " + problem->message));
        return false;
    }
    if (!std::equal(values[0].begin(), values[0].end(), have.begin())) {
        const DeviceInfo* self = selectedEntry();
        std::vector<DeviceInfo> everyone = CopyDeviceTable(true);
        const std::vector<DeviceInfo> rx = CopyDeviceTable(false);
        everyone.insert(everyone.end(), rx.begin(), rx.end());
        if (const DeviceInfo* other = DeviceWithAddress(everyone, values[0], self ? self->macAddress : nullptr)) {
            refuse(controls.address, QStringLiteral("IP: ") + DeviceAddressText(values[0].data()) +
                                         QStringLiteral(" is already the address of ") + DeviceLabel(*other));
            return false;
        }
    }
    return true;
}

bool SetupPageBase::collectUint16(QWidget* field, const QString& caption, const QString& text, uint16_t& value) {
    const std::optional<uint16_t> number = DecimalUint16(text.toStdString());
    if (!number) {
        refuse(field, caption + QStringLiteral(": ") + (text.isEmpty() ? QStringLiteral("empty") : text) +
                          QStringLiteral(" is not a number from 0 to 65535"));
        return false;
    }
    value = *number;
    return true;
}

void SetupPageBase::readFailed(const DeviceInfo& entry, const std::vector<std::string>& failed, size_t readCount) {
    clearSettingsDisplay();
    nameLabel_->setText(kDash);
    addressLabel_->setText(DeviceAddressText(entry.ipAddress));
    deviceIndex_ = -1;
    linkUp_ = false;
    updateButtons();
    if (failed.size() >= readCount)
        showStatus(NoAnswerText(entry.ipAddress) + QStringLiteral(": its settings could not be read."));
    else
        showStatus(QStringLiteral("The device at ") + DeviceAddressText(entry.ipAddress) +
                   QStringLiteral(" did not give these settings: ") + Captions(failed) +
                   QStringLiteral(". Nothing is shown, so nothing wrong can be sent; select it again to retry."));
}

void SetupPageBase::writeFailed(const DeviceInfo& entry, const std::string& field,
                                const std::vector<std::string>& unread) {
    QString text = FieldCaption(field) + QStringLiteral(" was not changed: ") + DeviceLabel(entry) +
                   QStringLiteral(" refused it or did not answer; the settings after it were not sent.");
    if (unread.empty())
        text += QStringLiteral("\nThe page shows what the device reports now.");
    else
        text += QLatin1Char('\n') + statusLine_->text();
    markField(unread.empty() ? controlOfField(field) : nullptr);
    showStatus(text);
}

void SetupPageBase::adoptAddress(int index, const std::array<uint8_t, 4>& address) {
    if (index < 0 || index >= static_cast<int>(entries_.size())) return;
    DeviceInfo& entry = entries_[static_cast<size_t>(index)];
    std::copy(address.begin(), address.end(), entry.ipAddress);
    IptvNoteAddressChange(entry.macAddress, address.data());
}

void SetupPageBase::onReboot() {
    DeviceInfo* entry = selectedEntry();
    if (!entry || busy_) return;
    runTask(
        [this, target = AddressOf(*entry)](UiTask& task) -> UiApply {
            if (sendReboot(target.data()) != 0) IptvLog("reboot is failed\n");
            if (!countdown(rebootButton_, "Reboot(%d)", task)) return {};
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
    if (ShowOkCancel(windowTitle() + QStringLiteral(" - ") + DeviceLabel(*entry),
                     QStringLiteral("are you sure Factory Reset\n") + DeviceLabel(*entry) +
                         QStringLiteral(" loses every setting made on it and restarts.")) != 1)
        return;
    entry = selectedEntry();
    if (!entry || busy_) return;
    runTask(
        [this, target = AddressOf(*entry), read = readJob(*entry)](UiTask& task) -> UiApply {
            if (sendFactoryReset(target.data()) != 0) IptvLog("factory reset is failed\n");
            if (!countdown(resetButton_, "Factory Reset(%d)", task)) return {};
            task.post([this] { resetButton_->setText(QStringLiteral("Factory Reset")); });
            for (;;) {
                int lanStatus = 0;
                if (readLanStatus(target.data(), &lanStatus) == 0 && lanStatus == 1) break;
                if (!task.pause(kPollPause)) return {};
            }
            return read(task.stopToken());
        },
        true, true);
}

void SetupPageBase::onFirmwareUpgrade() {
    DeviceInfo* entry = selectedEntry();
    if (!entry || busy_) return;
    // The task only waits for the status thread to end; the dialog runs on the UI thread.
    runTask([this, chosen = *entry](UiTask&) -> UiApply { return [this, chosen] { runUpgradeDialog(chosen); }; }, true,
            true);
}

bool SetupPageBase::countdown(QPushButton* button, const char* format, const UiTask& task) {
    for (int n = 10; n >= 0; --n) {
        task.post([button, text = QString::asprintf(format, n)] { button->setText(text); });
        if (!task.pause(kCountdownStep)) return false;
    }
    return true;
}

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
