#include "setup_rx_page.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "commands/rx_direct.h"
#include "jobs/routing_update.h"
#include "setup_layout.h"
#include "setup_values.h"
#include "upgrade_rx_dialog.h"

namespace {
const DeviceSetting& Setting(std::string_view key) { return PageSetting(DirectFamily::Rx, key); }
}  // namespace

RxSetupPage::RxSetupPage(QWidget* parent)
    : SetupPageBase(0, QStringLiteral("Rx Setup Page"),
                    {kDeviceCombo, kNameLabel, kAddressLabel, kLinkLabel, kLockLabel, kHdcpLabel, kUpdateButton,
                     kRebootButton, kUpgradeButton, kResetButton},
                    parent) {
    m_txAddressLabel = newDashLabel(kTxAddressLabel);
    m_versionLabel = newDashLabel(kVersionLabel);
    QBoxLayout* deviceColumn = newDeviceColumn(
        QStringLiteral("Rx"),
        {{QStringLiteral("Tx Device IP:"), m_txAddressLabel}, {QStringLiteral("Rx Version:"), m_versionLabel}});

    auto* parameters = NewGroup(QStringLiteral("Parameter Setup"), this);
    m_ipSetup = std::make_unique<IpSetupControls>(
        IpSetupControls::Ids{kAddressEdit, kMaskEdit, kGatewayEdit, kDhcpCheck}, parameters);

    auto* display = NewGroup(QStringLiteral("Display Setup"), parameters);
    QFormLayout* displayForm = NewForm(display);
    m_screen = NewChoiceCombo(kScreenCombo, Setting("screen"), display);
    m_infoDisplay = NewChoiceCombo(kOsdCombo, Setting("osd"), display);
    displayForm->addRow(QStringLiteral("Screen Mode"), m_screen);
    displayForm->addRow(QStringLiteral("OSD Information"), m_infoDisplay);

    auto* misc = NewGroup(QStringLiteral("Misc Setup"), parameters);
    QFormLayout* miscForm = NewForm(misc);
    m_baudRate = NewChoiceCombo(kBaudRateCombo, Setting("baud"), misc);
    m_mac = NewMacEdit(kMacEdit, misc);
    m_deviceName = NewNameEdit(kNameEdit, misc);
    m_groupId = NewDigitsEdit(kGroupIdEdit, 4, misc);
    m_streaming = NewChoiceCombo(kStreamingCombo, Setting("streaming"), misc);
    miscForm->addRow(QStringLiteral("Uart Baudrate"), m_baudRate);
    miscForm->addRow(QStringLiteral("Mac Address"), m_mac);
    miscForm->addRow(QStringLiteral("Device Name"), m_deviceName);
    miscForm->addRow(QStringLiteral("Group ID"), m_groupId);
    miscForm->addRow(QStringLiteral("Streaming Mode"), m_streaming);
    miscForm->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto* parameterGrid = new QGridLayout(parameters);
    parameterGrid->addWidget(m_ipSetup->group, 0, 0);
    parameterGrid->addWidget(display, 1, 0);
    parameterGrid->addWidget(misc, 0, 1, 2, 1);
    parameterGrid->setRowStretch(2, 1);

    layOutPage(deviceColumn, parameters);

    OnInitDialog();
}

RxSetupPage::~RxSetupPage() { stopDeviceTasks(); }

void RxSetupPage::openForDevice(QWidget* parent, const DeviceInfo& device) {
    RxSetupPage page(parent);
    page.selectDevice(device);
    page.exec();
}

void RxSetupPage::clearSettingsDisplay() {
    m_versionLabel->setText(QStringLiteral("-----"));
    m_groupId->clear();
    m_mac->clear();
    m_ipSetup->clear();
    for (QComboBox* combo : {m_baudRate, m_screen, m_infoDisplay}) combo->setCurrentIndex(0);
}

SetupPageBase::Job RxSetupPage::readJob(const DeviceInfo& entry) {
    return settingsReadJob<RxDeviceSettings>(entry, SettingsReadCount(DirectFamily::Rx), &ReadRxDeviceSettings,
                                             [this](const RxDeviceSettings& read) { showDeviceSettings(read); });
}

void RxSetupPage::showDeviceSettings(const RxDeviceSettings& read) {
    m_settings = read;
    const RxDeviceSettings& s = m_settings;
    m_ipSetup->show(s.ipSetup, s.dhcpMode);
    m_screen->setCurrentIndex(ChoicePosition(Setting("screen"), s.screenMode));
    m_groupId->setText(QString::asprintf("%d", s.groupId));
    m_baudRate->setCurrentIndex(ChoicePosition(Setting("baud"), s.uartBaudrate));
    m_mac->setText(QString::fromStdString(MacText(s.macAddress.data())));
    m_deviceName->setText(FieldQString(s.deviceName.data(), s.deviceName.size()));
    showEntryIdentity(s.deviceName.data());
    m_infoDisplay->setCurrentIndex(ChoicePosition(Setting("osd"), s.infoDisplayMode));
    m_streaming->setCurrentIndex(ChoicePosition(Setting("streaming"), s.streamingMode));
    m_versionLabel->setText(FieldQString(s.firmwareVersion.data(), s.firmwareVersion.size()));
}

bool RxSetupPage::settingsFromControls(RxDeviceSettings& wanted) {
    wanted = m_settings;
    if (!collectIpSetup(*m_ipSetup, m_settings.ipSetup, wanted.ipSetup, wanted.dhcpMode)) return false;
    if (!collectUint16(m_groupId, QStringLiteral("Group ID"), m_groupId->text(), wanted.groupId)) return false;
    wanted.screenMode = ChoiceValue(Setting("screen"), m_screen->currentIndex());
    wanted.uartBaudrate = ChoiceValue(Setting("baud"), m_baudRate->currentIndex());
    wanted.macAddress = MacFromText(m_mac->text().toStdString());
    if (!collectName(m_deviceName, m_deviceName->text(), wanted.deviceName)) return false;
    wanted.infoDisplayMode = ChoiceValue(Setting("osd"), m_infoDisplay->currentIndex());
    wanted.streamingMode = ChoiceValue(Setting("streaming"), m_streaming->currentIndex());
    return true;
}

SetupPageBase::Job RxSetupPage::updateJob(const DeviceInfo& entry, int index) {
    RxDeviceSettings wanted;
    if (!settingsFromControls(wanted)) return {};
    return settingsUpdateJob<RxDeviceSettings>(entry, index, m_settings, wanted, m_deviceName->text(),
                                               SettingsReadCount(DirectFamily::Rx), &WriteRxDeviceSettings,
                                               &ReadRxDeviceSettings,
                                               [this](const RxDeviceSettings& read) { showDeviceSettings(read); });
}

QWidget* RxSetupPage::controlOfField(const std::string& field) const {
    const std::pair<const char*, QWidget*> controls[] = {
        {"dhcpMode", m_ipSetup->dhcp}, {"ipSetup", m_ipSetup->address},    {"groupId", m_groupId},
        {"uartBaudrate", m_baudRate},  {"screenMode", m_screen},           {"macAddress", m_mac},
        {"deviceName", m_deviceName},  {"infoDisplayMode", m_infoDisplay}, {"streamingMode", m_streaming},
    };
    for (const auto& [name, control] : controls)
        if (field == name) return control;
    return nullptr;
}

StatusSample RxSetupPage::pollStatus(const uint8_t target[4]) const {
    const DeviceStatus status = ReadRxStatus(target);
    return {status.lanStatus, status.videoLockMode, status.videoHdcpMode, status.txIpAddress};
}

void RxSetupPage::runUpgradeDialog(const DeviceInfo& entry) {
    RxUpgradeDialog upgradeDlg(this);
    upgradeDlg.setTargetDevice(entry);
    upgradeDlg.setKnownVersions(KnownText(m_versionLabel), {});
    upgradeDlg.DoModal();
}
