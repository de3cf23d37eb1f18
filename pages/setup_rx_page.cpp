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

IPTV_Rx_SetupDlg::IPTV_Rx_SetupDlg(QWidget* parent)
    : SetupPageBase(0, QStringLiteral("Rx Setup Page"), {1035, 1069, 1070, 1072, 1074, 1076, 1077, 1092, 1111, 1123},
                    parent) {
    txAddressLabel_ = newDashLabel(1093);
    versionLabel_ = newDashLabel(1097);
    QBoxLayout* deviceColumn = newDeviceColumn(
        QStringLiteral("Rx"),
        {{QStringLiteral("Tx Device IP:"), txAddressLabel_}, {QStringLiteral("Rx Version:"), versionLabel_}});

    auto* parameters = NewGroup(QStringLiteral("Parameter Setup"), this);
    ipSetup_ = std::make_unique<IpSetupControls>(IpSetupControls::Ids{1078, 1079, 1080, 1081}, parameters);

    auto* display = NewGroup(QStringLiteral("Display Setup"), parameters);
    QFormLayout* displayForm = NewForm(display);
    screen_ = NewChoiceCombo(1085, Setting("screen"), display);
    infoDisplay_ = NewChoiceCombo(1094, Setting("osd"), display);
    displayForm->addRow(QStringLiteral("Screen Mode"), screen_);
    displayForm->addRow(QStringLiteral("OSD Information"), infoDisplay_);

    auto* misc = NewGroup(QStringLiteral("Misc Setup"), parameters);
    QFormLayout* miscForm = NewForm(misc);
    baudRate_ = NewChoiceCombo(1087, Setting("baud"), misc);
    mac_ = NewMacEdit(1086, misc);
    deviceName_ = NewNameEdit(1091, misc);
    groupId_ = NewDigitsEdit(1082, 4, misc);
    streaming_ = NewChoiceCombo(1126, Setting("streaming"), misc);
    miscForm->addRow(QStringLiteral("Uart Baudrate"), baudRate_);
    miscForm->addRow(QStringLiteral("Mac Address"), mac_);
    miscForm->addRow(QStringLiteral("Device Name"), deviceName_);
    miscForm->addRow(QStringLiteral("Group ID"), groupId_);
    miscForm->addRow(QStringLiteral("Streaming Mode"), streaming_);
    miscForm->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto* parameterGrid = new QGridLayout(parameters);
    parameterGrid->addWidget(ipSetup_->group, 0, 0);
    parameterGrid->addWidget(display, 1, 0);
    parameterGrid->addWidget(misc, 0, 1, 2, 1);
    parameterGrid->setRowStretch(2, 1);

    layOutPage(deviceColumn, parameters);

    OnInitDialog();
}

IPTV_Rx_SetupDlg::~IPTV_Rx_SetupDlg() { stopDeviceTasks(); }

void IPTV_Rx_SetupDlg::openForDevice(QWidget* parent, const DeviceInfo& device) {
    IPTV_Rx_SetupDlg page(parent);
    page.selectDevice(device);
    page.exec();
}

void IPTV_Rx_SetupDlg::clearSettingsDisplay() {
    versionLabel_->setText(QStringLiteral("-----"));
    groupId_->clear();
    mac_->clear();
    ipSetup_->clear();
    for (QComboBox* combo : {baudRate_, screen_, infoDisplay_}) combo->setCurrentIndex(0);
}

SetupPageBase::Job IPTV_Rx_SetupDlg::readJob(const DeviceInfo& entry) {
    return settingsReadJob<RxDeviceSettings>(entry, SettingsReadCount(DirectFamily::Rx), &ReadRxDeviceSettings,
                                             [this](const RxDeviceSettings& read) { showDeviceSettings(read); });
}

void IPTV_Rx_SetupDlg::showDeviceSettings(const RxDeviceSettings& read) {
    settings_ = read;
    const RxDeviceSettings& s = settings_;
    ipSetup_->show(s.ipSetup, s.dhcpMode);
    screen_->setCurrentIndex(ChoicePosition(Setting("screen"), s.screenMode));
    groupId_->setText(QString::asprintf("%d", s.groupId));
    baudRate_->setCurrentIndex(ChoicePosition(Setting("baud"), s.uartBaudrate));
    mac_->setText(QString::fromStdString(MacText(s.macAddress.data())));
    deviceName_->setText(FieldQString(s.deviceName.data(), s.deviceName.size()));
    showEntryIdentity(s.deviceName.data());
    infoDisplay_->setCurrentIndex(ChoicePosition(Setting("osd"), s.infoDisplayMode));
    streaming_->setCurrentIndex(ChoicePosition(Setting("streaming"), s.streamingMode));
    versionLabel_->setText(FieldQString(s.firmwareVersion.data(), s.firmwareVersion.size()));
}

bool IPTV_Rx_SetupDlg::settingsFromControls(RxDeviceSettings& wanted) {
    wanted = settings_;
    if (!collectIpSetup(*ipSetup_, settings_.ipSetup, wanted.ipSetup, wanted.dhcpMode)) return false;
    if (!collectUint16(groupId_, QStringLiteral("Group ID"), groupId_->text(), wanted.groupId)) return false;
    wanted.screenMode = ChoiceValue(Setting("screen"), screen_->currentIndex());
    wanted.uartBaudrate = ChoiceValue(Setting("baud"), baudRate_->currentIndex());
    wanted.macAddress = MacFromText(mac_->text().toStdString());
    if (!collectName(deviceName_, deviceName_->text(), wanted.deviceName)) return false;
    wanted.infoDisplayMode = ChoiceValue(Setting("osd"), infoDisplay_->currentIndex());
    wanted.streamingMode = ChoiceValue(Setting("streaming"), streaming_->currentIndex());
    return true;
}

SetupPageBase::Job IPTV_Rx_SetupDlg::updateJob(const DeviceInfo& entry, int index) {
    RxDeviceSettings wanted;
    if (!settingsFromControls(wanted)) return {};
    return settingsUpdateJob<RxDeviceSettings>(entry, index, settings_, wanted, deviceName_->text(),
                                               SettingsReadCount(DirectFamily::Rx), &WriteRxDeviceSettings,
                                               &ReadRxDeviceSettings,
                                               [this](const RxDeviceSettings& read) { showDeviceSettings(read); });
}

QWidget* IPTV_Rx_SetupDlg::controlOfField(const std::string& field) const {
    const std::pair<const char*, QWidget*> controls[] = {
        {"dhcpMode", ipSetup_->dhcp}, {"ipSetup", ipSetup_->address},    {"groupId", groupId_},
        {"uartBaudrate", baudRate_},  {"screenMode", screen_},           {"macAddress", mac_},
        {"deviceName", deviceName_},  {"infoDisplayMode", infoDisplay_}, {"streamingMode", streaming_},
    };
    for (const auto& [name, control] : controls)
        if (field == name) return control;
    return nullptr;
}

StatusSample IPTV_Rx_SetupDlg::pollStatus(const uint8_t target[4]) const {
    const DeviceStatus status = ReadRxStatus(target);
    return {status.lanStatus, status.videoLockMode, status.videoHdcpMode, status.txIpAddress};
}

void IPTV_Rx_SetupDlg::runUpgradeDialog(const DeviceInfo& entry) {
    CRxUpgradeDialog upgradeDlg(this);
    upgradeDlg.setTargetDevice(entry);
    upgradeDlg.setKnownVersions(KnownText(versionLabel_), {});
    upgradeDlg.DoModal();
}
