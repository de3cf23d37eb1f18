#include "setup_page_base.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <cstring>

#include "base/services.h"
#include "commands/device_table.h"
#include "control_id.h"
#include "device_text.h"
#include "jobs/address_change.h"
#include "setup_values.h"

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

void SetupPageBase::OnInitDialog() {
    if (isTx_) IptvLog("OnInitDialog  deviceIndex %d\n", deviceIndex_);
    entries_.clear();
    updateButtons();
    refreshDeviceList();
}

DeviceInfo* SetupPageBase::selectedEntry() {
    const int index = combo_->currentIndex();
    return index >= 0 && index < static_cast<int>(entries_.size()) ? &entries_[static_cast<size_t>(index)] : nullptr;
}

void SetupPageBase::refreshDeviceList() {
    if (busy_) return;  // a task holds the selection; the next refresh catches up
    std::vector<DeviceInfo> fresh = CopyDeviceTable(isTx_ != 0);
    bool changed = entries_.empty() || entries_.size() != fresh.size();
    for (size_t i = 0; !changed && i < fresh.size(); ++i) {
        const DeviceInfo& had = entries_[i];
        const DeviceInfo& now = fresh[i];
        changed = std::memcmp(had.name, now.name, sizeof had.name) != 0 ||
                  std::memcmp(had.ipAddress, now.ipAddress, sizeof had.ipAddress) != 0 ||
                  had.commandPort != now.commandPort;
    }
    if (changed) {
        statusRunner_.cancel();
        combo_->clear();
        entries_ = std::move(fresh);
        for (const DeviceInfo& entry : entries_) combo_->addItem(FieldQString(entry.name, sizeof entry.name));
        combo_->setCurrentIndex(-1);
        SetInitEntryDisplay();
    }
    if (deviceIndex_ >= 0) startStatusThread();
}

void SetupPageBase::SetInitEntryDisplay() {
    if (isTx_) IptvLog("SetInitEntryDisplay \n");
    for (QLabel* label : {nameLabel_, addressLabel_, linkLabel_, lockLabel_, hdcpLabel_, txAddressLabel()}) {
        if (label) label->setText(DashText());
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

void SetupPageBase::adoptAddress(int index, const std::array<uint8_t, 4>& address) {
    if (index < 0 || index >= static_cast<int>(entries_.size())) return;
    DeviceInfo& entry = entries_[static_cast<size_t>(index)];
    std::copy(address.begin(), address.end(), entry.ipAddress);
    IptvNoteAddressChange(entry.macAddress, address.data());
}

std::array<uint8_t, 4> SetupPageBase::AddressOf(const DeviceInfo& entry) {
    std::array<uint8_t, 4> address{};
    std::copy_n(entry.ipAddress, 4, address.begin());
    return address;
}
