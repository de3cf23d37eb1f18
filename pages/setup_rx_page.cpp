#include "setup_rx_page.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>

#include "device_table.h"
#include "hex_edit.h"
#include "ip_address_ctrl.h"
#include "rx_direct.h"
#include "setup_layout.h"
#include "setup_values.h"
#include "upgrade_rx_dialog.h"

namespace {
constexpr int kInfoDisplayModes = 3;
constexpr int kStreamingModes = 2;

bool ReadRxSettings(const uint8_t* t, RxDeviceSettings& s, const std::stop_token& stop) {
    return RunReadSteps(
        {
            [&] { return IptvRxDirectGetDhcpMode(t, &s.dhcpMode); },
            [&] { return IptvRxDirectGetIpAddress(t, s.ipSetup.data()); },
            [&] { return IptvRxDirectGetGroupId(t, &s.groupId); },
            [&] { return IptvRxDirectGetUartBaudrate(t, &s.uartBaudrate); },
            [&] { return IptvRxDirectGetScreenMode(t, &s.screenMode); },
            [&] { return IptvRxDirectGetMacAddress(t, s.macAddress.data()); },
            [&] { return IptvRxDirectGetDeviceName(t, s.deviceName.data()); },
            [&] { return IptvRxDirectGetTxIpAddress(t, s.txIpAddress.data()); },
            [&] { return IptvRxDirectGetInfoDisplayMode(t, &s.infoDisplayMode); },
            [&] { return IptvRxDirectGetFirmwareVersion(t, s.firmwareVersion.data()); },
            [&] { return IptvRxDirectGetStreamingMode(t, &s.streamingMode); },
        },
        stop);
}

CIpAddressCtrl* NewAddress(int id, QWidget* parent) {
    auto* control = new CIpAddressCtrl(parent);
    SetControlId(control, id);
    return control;
}
}  // namespace

IPTV_Rx_SetupDlg::IPTV_Rx_SetupDlg(QWidget* parent)
    : SetupPageBase(0, QStringLiteral("Rx Setup Page"), {1035, 1069, 1070, 1072, 1074, 1076, 1077, 1092, 1111, 1123},
                    parent) {
    txAddressLabel_ = newDashLabel(1093);
    versionLabel_ = newDashLabel(1097);

    auto* selection = NewGroup(QStringLiteral("Rx Device Selection"), this);
    (new QVBoxLayout(selection))->addWidget(combo_);

    auto* info = NewGroup(QStringLiteral("Rx Device Info"), this);
    QFormLayout* infoForm = NewForm(info);
    infoForm->addRow(QStringLiteral("Device Name:"), nameLabel_);
    infoForm->addRow(QStringLiteral("Device IP:"), addressLabel_);
    infoForm->addRow(QStringLiteral("Lan Status:"), linkLabel_);
    infoForm->addRow(QStringLiteral("Video Lock:"), lockLabel_);
    infoForm->addRow(QStringLiteral("HDCP:"), hdcpLabel_);
    infoForm->addRow(QStringLiteral("Tx Device IP:"), txAddressLabel_);
    infoForm->addRow(QStringLiteral("Rx Version:"), versionLabel_);

    auto* parameters = NewGroup(QStringLiteral("Parameter Setup"), this);
    settingsArea_ = parameters;

    auto* ipSetup = NewGroup(QStringLiteral("IP Setup"), parameters);
    QFormLayout* ipForm = NewForm(ipSetup);
    address_ = NewAddress(1078, ipSetup);
    netmask_ = NewAddress(1079, ipSetup);
    gateway_ = NewAddress(1080, ipSetup);
    dhcp_ = new QCheckBox(QStringLiteral("On"), ipSetup);
    SetControlId(dhcp_, 1081);
    ipForm->addRow(QStringLiteral("IP:"), address_);
    ipForm->addRow(QStringLiteral("Netmask:"), netmask_);
    ipForm->addRow(QStringLiteral("Gateway:"), gateway_);
    ipForm->addRow(QStringLiteral("DHCP:"), dhcp_);

    auto* display = NewGroup(QStringLiteral("Display Setup"), parameters);
    QFormLayout* displayForm = NewForm(display);
    screen_ = NewCombo(1085, {QStringLiteral("Screen On"), QStringLiteral("Screen Off")}, display);
    infoDisplay_ = NewCombo(1094,
                            {QStringLiteral("Info Display Auto Mode"), QStringLiteral("Info Display On Mode"),
                             QStringLiteral("Info Display Off Mode")},
                            display);
    displayForm->addRow(QStringLiteral("Screen Mode"), screen_);
    displayForm->addRow(QStringLiteral("OSD Information"), infoDisplay_);

    auto* misc = NewGroup(QStringLiteral("Misc Setup"), parameters);
    QFormLayout* miscForm = NewForm(misc);
    QStringList baudItems;
    for (int baud : kBaudRates) baudItems << QString::number(baud);
    baudRate_ = NewCombo(1087, baudItems, misc);
    mac_ = new CHexEdit(misc);
    SetControlId(mac_, 1086);
    mac_->setMaxLength(12);
    FitChars(mac_, 14);
    deviceName_ = new QLineEdit(misc);
    SetControlId(deviceName_, 1091);
    FitChars(deviceName_, 20);
    groupId_ = NewDigitsEdit(1082, 4, misc);
    streaming_ = NewCombo(1126, {QStringLiteral("Unicast"), QStringLiteral("Multicast")}, misc);
    miscForm->addRow(QStringLiteral("Uart Baudrate"), baudRate_);
    miscForm->addRow(QStringLiteral("Mac Address"), mac_);
    miscForm->addRow(QStringLiteral("Device Name"), deviceName_);
    miscForm->addRow(QStringLiteral("Group ID"), groupId_);
    miscForm->addRow(QStringLiteral("Streaming Mode"), streaming_);
    miscForm->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto* parameterGrid = new QGridLayout(parameters);
    parameterGrid->addWidget(ipSetup, 0, 0);
    parameterGrid->addWidget(display, 1, 0);
    parameterGrid->addWidget(misc, 0, 1, 2, 1);
    parameterGrid->setRowStretch(2, 1);

    auto* left = new QVBoxLayout;
    left->addWidget(selection);
    left->addWidget(info);
    left->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addLayout(left);
    top->addWidget(parameters, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton* button : {updateButton_, rebootButton_, upgradeButton_, resetButton_}) buttons->addWidget(button);
    auto* page = new QVBoxLayout(this);
    page->addLayout(top);
    page->addLayout(buttons);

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
    for (CIpAddressCtrl* control : {address_, netmask_, gateway_}) control->clear();
    for (QComboBox* combo : {baudRate_, screen_, infoDisplay_}) combo->setCurrentIndex(0);
    dhcp_->setChecked(false);
}

SetupPageBase::Job IPTV_Rx_SetupDlg::readJob(const DeviceInfo& entry) {
    return [this, entry, base = settings_](std::stop_token stop) -> UiApply {
        RxDeviceSettings read = base;  // a failed read keeps the previous device's value
        if (!ReadRxSettings(entry.ipAddress, read, stop)) return {};
        return [this, read] {
            settings_ = read;
            showDeviceSettings();
        };
    };
}

void IPTV_Rx_SetupDlg::showDeviceSettings() {
    const RxDeviceSettings& s = settings_;
    dhcp_->setChecked(s.dhcpMode == 1);
    screen_->setCurrentIndex(ScreenPosition(s.screenMode));
    groupId_->setText(QString::asprintf("%d", s.groupId));
    baudRate_->setCurrentIndex(BaudPosition(s.uartBaudrate));
    address_->setAddress(s.ipSetup.data());
    netmask_->setAddress(s.ipSetup.data() + 4);
    gateway_->setAddress(s.ipSetup.data() + 8);
    mac_->setText(MacText(s.macAddress.data()));
    deviceName_->setText(FieldQString(s.deviceName.data(), s.deviceName.size()));
    showEntryIdentity(s.deviceName.data());
    infoDisplay_->setCurrentIndex(SmallEnumPosition(s.infoDisplayMode, kInfoDisplayModes));
    streaming_->setCurrentIndex(SmallEnumPosition(s.streamingMode, kStreamingModes));
    versionLabel_->setText(FieldQString(s.firmwareVersion.data(), s.firmwareVersion.size()));
}

RxDeviceSettings IPTV_Rx_SetupDlg::settingsFromControls() const {
    RxDeviceSettings wanted = settings_;
    wanted.dhcpMode = dhcp_->isChecked() ? 1 : 0;
    wanted.screenMode = ScreenValue(screen_->currentIndex());
    wanted.uartBaudrate = BaudValue(baudRate_->currentIndex());
    wanted.groupId = DecimalLow16(groupId_->text().toStdString());
    address_->getAddress(wanted.ipSetup.data());
    netmask_->getAddress(wanted.ipSetup.data() + 4);
    gateway_->getAddress(wanted.ipSetup.data() + 8);
    wanted.macAddress = MacFromText(mac_->text().toStdString());
    wanted.deviceName = NameField(deviceName_->text().toStdString());
    wanted.infoDisplayMode = SmallEnumValue(infoDisplay_->currentIndex(), kInfoDisplayModes);
    wanted.streamingMode = SmallEnumValue(streaming_->currentIndex(), kStreamingModes);
    return wanted;
}

SetupPageBase::Job IPTV_Rx_SetupDlg::updateJob(const DeviceInfo& entry, int index) {
    return [this, entry, index, have = settings_, want = settingsFromControls(),
            nameText = deviceName_->text()](std::stop_token stop) -> UiApply {
        const uint8_t* t = entry.ipAddress;
        bool nameWritten = false;
        const UpdateOutcome outcome = RunUpdateSteps({
            {want.dhcpMode != have.dhcpMode, [&] { return IptvRxDirectSetDhcpMode(t, want.dhcpMode); }},
            {want.screenMode != have.screenMode, [&] { return IptvRxDirectSetScreenMode(t, want.screenMode); }},
            {want.uartBaudrate != have.uartBaudrate, [&] { return IptvRxDirectSetUartBaudrate(t, want.uartBaudrate); }},
            {want.groupId != have.groupId, [&] { return IptvRxDirectSetGroupId(t, want.groupId); }},
            {want.ipSetup != have.ipSetup, [&] { return IptvRxDirectSetIpAddress(t, want.ipSetup.data()); }},
            {want.macAddress != have.macAddress, [&] { return IptvRxDirectSetMacAddress(t, want.macAddress.data()); }},
            {want.deviceName != have.deviceName,
             [&] {
                 const int result = IptvRxDirectSetDeviceName(t, want.deviceName.data());
                 if (result == 0) {
                     nameWritten = true;
                     DeviceInfo renamed = entry;
                     std::memcpy(renamed.name, want.deviceName.data(), sizeof renamed.name);
                     IptvUpdateDeviceInfo(0, index, &renamed);
                 }
                 return result;
             }},
            {want.infoDisplayMode != have.infoDisplayMode,
             [&] { return IptvRxDirectSetInfoDisplayMode(t, want.infoDisplayMode); }},
            {want.streamingMode != have.streamingMode,
             [&] { return IptvRxDirectSetStreamingMode(t, want.streamingMode); }},
        });
        RxDeviceSettings reread = have;
        const bool shown = outcome.sent && !outcome.failed && ReadRxSettings(t, reread, stop);
        return [this, nameWritten, index, name = want.deviceName, nameText, shown, reread] {
            if (nameWritten) adoptWrittenName(index, name.data(), nameText);
            if (!shown) return;
            settings_ = reread;
            showDeviceSettings();
        };
    };
}

StatusSample IPTV_Rx_SetupDlg::pollStatus(const uint8_t target[4]) const {
    StatusSample sample;
    std::array<uint8_t, 4> txAddress{};
    if (IptvRxDirectGetLanStatus(target, &sample.link) != 0 || IptvRxDirectGetVideoLockMode(target, &sample.lock) != 0 ||
        IptvRxDirectGetVideoHdcpMode(target, &sample.hdcp) != 0 ||
        IptvRxDirectGetTxIpAddress(target, txAddress.data()) != 0) {
        sample = {};
        txAddress = {};
    }
    sample.txAddress = txAddress;
    return sample;
}

int IPTV_Rx_SetupDlg::sendReboot(const uint8_t target[4]) const { return IptvRxDirectReboot(target); }

int IPTV_Rx_SetupDlg::sendFactoryReset(const uint8_t target[4]) const { return IptvRxDirectFactoryReset(target); }

int IPTV_Rx_SetupDlg::readLanStatus(const uint8_t target[4], int* status) const {
    return IptvRxDirectGetLanStatus(target, status);
}

void IPTV_Rx_SetupDlg::runUpgradeDialog(const DeviceInfo& entry) {
    CRxUpgradeDialog upgradeDlg(this);
    upgradeDlg.setTargetAddress(entry.ipAddress);
    upgradeDlg.DoModal();
}
