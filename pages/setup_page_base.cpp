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
    : QDialog(parent), m_isTx(isTx) {
    setWindowTitle(caption);
    m_combo = new QComboBox(this);
    SetControlId(m_combo, ids.combo);
    m_combo->setMinimumContentsLength(24);
    m_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_nameLabel = newDashLabel(ids.nameLabel);
    m_addressLabel = newDashLabel(ids.addressLabel);
    m_linkLabel = newDashLabel(ids.linkLabel);
    m_lockLabel = newDashLabel(ids.lockLabel);
    m_hdcpLabel = newDashLabel(ids.hdcpLabel);
    m_updateButton = newButton(ids.update, QStringLiteral("Update"));
    m_rebootButton = newButton(ids.reboot, QStringLiteral("Reboot"));
    m_upgradeButton = newButton(ids.upgrade, QStringLiteral("Firmware Upgrade"));
    m_resetButton = newButton(ids.reset, QStringLiteral("Factory Reset"));
    // Room for the countdown texts, so the row does not jump while they run.
    m_rebootButton->setMinimumWidth(m_rebootButton->fontMetrics().horizontalAdvance(QStringLiteral("Reboot(10)")) + 24);
    m_resetButton->setMinimumWidth(m_resetButton->fontMetrics().horizontalAdvance(QStringLiteral("Factory Reset(10)")) +
                                   24);

    m_statusLine = new QLabel(this);
    m_statusLine->setObjectName(QStringLiteral("statusLine"));
    m_statusLine->setTextFormat(Qt::PlainText);
    m_statusLine->setWordWrap(true);

    connect(m_combo, &QComboBox::activated, this, &SetupPageBase::onSelection);
    connect(m_updateButton, &QPushButton::clicked, this, &SetupPageBase::onUpdate);
    connect(m_rebootButton, &QPushButton::clicked, this, &SetupPageBase::onReboot);
    connect(m_upgradeButton, &QPushButton::clicked, this, &SetupPageBase::onFirmwareUpgrade);
    connect(m_resetButton, &QPushButton::clicked, this, &SetupPageBase::onFactoryReset);
}

SetupPageBase::~SetupPageBase() { stopDeviceTasks(); }

void SetupPageBase::OnInitDialog() {
    if (m_isTx) IptvLog("OnInitDialog  deviceIndex %d\n", m_deviceIndex);
    m_entries.clear();
    updateButtons();
    refreshDeviceList();
}

DeviceInfo* SetupPageBase::selectedEntry() {
    const int index = m_combo->currentIndex();
    return index >= 0 && index < static_cast<int>(m_entries.size()) ? &m_entries[static_cast<size_t>(index)] : nullptr;
}

void SetupPageBase::refreshDeviceList() {
    if (m_busy) return;  // a task holds the selection; the next refresh catches up
    std::vector<DeviceInfo> fresh = CopyDeviceTable(m_isTx != 0);
    bool changed = m_entries.empty() || m_entries.size() != fresh.size();
    for (size_t i = 0; !changed && i < fresh.size(); ++i) {
        const DeviceInfo& had = m_entries[i];
        const DeviceInfo& now = fresh[i];
        changed = std::memcmp(had.name, now.name, sizeof had.name) != 0 ||
                  std::memcmp(had.ipAddress, now.ipAddress, sizeof had.ipAddress) != 0 ||
                  had.commandPort != now.commandPort;
    }
    if (changed) {
        m_statusRunner.cancel();
        m_combo->clear();
        m_entries = std::move(fresh);
        for (const DeviceInfo& entry : m_entries) m_combo->addItem(FieldQString(entry.name, sizeof entry.name));
        m_combo->setCurrentIndex(-1);
        SetInitEntryDisplay();
    }
    if (m_deviceIndex >= 0) startStatusThread();
}

void SetupPageBase::SetInitEntryDisplay() {
    if (m_isTx) IptvLog("SetInitEntryDisplay \n");
    for (QLabel* label : {m_nameLabel, m_addressLabel, m_linkLabel, m_lockLabel, m_hdcpLabel, txAddressLabel()}) {
        if (label) label->setText(DashText());
    }
    clearSettingsDisplay();
    m_deviceIndex = -1;
    m_linkUp = false;
    updateButtons();
}

bool SetupPageBase::selectDevice(const DeviceInfo& device) {
    auto same = [&](const DeviceInfo& entry, const auto member, size_t size) {
        return std::memcmp(entry.*member, device.*member, size) == 0;
    };
    auto found = std::find_if(m_entries.begin(), m_entries.end(), [&](const DeviceInfo& entry) {
        return same(entry, &DeviceInfo::macAddress, sizeof device.macAddress);
    });
    if (found == m_entries.end()) {
        found = std::find_if(m_entries.begin(), m_entries.end(), [&](const DeviceInfo& entry) {
            return same(entry, &DeviceInfo::ipAddress, sizeof device.ipAddress);
        });
    }
    if (found == m_entries.end() || m_busy) return false;
    const int index = static_cast<int>(found - m_entries.begin());
    m_combo->setCurrentIndex(index);
    onSelection(index);
    return true;
}

void SetupPageBase::showEntryIdentity(const uint8_t deviceName[32]) {
    DeviceInfo* entry = selectedEntry();
    if (!entry) return;
    m_addressLabel->setText(QString::fromStdString(Ipv4Text(entry->ipAddress)));
    if (std::memcmp(entry->name, deviceName, sizeof entry->name) != 0) {
        std::memcpy(entry->name, deviceName, sizeof entry->name);  // the page's copy only
        m_combo->setItemText(m_combo->currentIndex(), FieldQString(entry->name, sizeof entry->name));
    }
    m_nameLabel->setText(FieldQString(entry->name, sizeof entry->name));
}

void SetupPageBase::adoptWrittenName(int index, const uint8_t name[32], const QString& text) {
    if (index < 0 || index >= static_cast<int>(m_entries.size())) return;
    std::memcpy(m_entries[static_cast<size_t>(index)].name, name, sizeof m_entries[0].name);
    m_combo->setItemText(index, text);
}

void SetupPageBase::adoptAddress(int index, const std::array<uint8_t, 4>& address) {
    if (index < 0 || index >= static_cast<int>(m_entries.size())) return;
    DeviceInfo& entry = m_entries[static_cast<size_t>(index)];
    std::copy(address.begin(), address.end(), entry.ipAddress);
    IptvNoteAddressChange(entry.macAddress, address.data());
}

std::array<uint8_t, 4> SetupPageBase::AddressOf(const DeviceInfo& entry) {
    std::array<uint8_t, 4> address{};
    std::copy_n(entry.ipAddress, 4, address.begin());
    return address;
}
