#include "setup_tx_page.h"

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
#include "setup_layout.h"
#include "setup_values.h"
#include "tx_direct.h"
#include "upgrade_tx_dialog.h"

namespace {
constexpr int kOutputPaths = 4;
constexpr int kFullHdModes = 3;

bool ReadTxSettings(const uint8_t* t, TxDeviceSettings& s, const std::stop_token& stop) {
    return RunReadSteps(
        {
            [&] { return IptvTxDirectGetDeviceName(t, s.deviceName.data()); },
            [&] { return IptvTxDirectGetDhcpMode(t, &s.dhcpMode); },
            [&] { return IptvTxDirectGetIpAddress(t, s.ipSetup.data()); },
            [&] { return IptvTxDirectGetGroupId(t, &s.groupId); },
            [&] { return IptvTxDirectGetUartBaudrate(t, &s.uartBaudrate); },
            [&] { return IptvTxDirectGetVideoBitrate(t, 0, &s.fHdKBitrate); },
            [&] { return IptvTxDirectGetVideoBitrate(t, 1, &s.hdKBitrate); },
            [&] { return IptvTxDirectGetVideoBitrate(t, 2, &s.sdKBitrate); },
            [&] { return IptvTxDirectGetStreamOutputPath(t, &s.streamOutputPath); },
            [&] { return IptvTxDirectGetDownscaleMode(t, &s.fullHdDownscale, &s.hdDownscale); },
            [&] { return IptvTxDirectGetMacAddress(t, s.macAddress.data()); },
            [&] {
                uint8_t versions[64];
                const int result = IptvTxDirectGetFirmwareVersion(t, versions);
                if (result == 0) {
                    std::memcpy(s.txFirmwareVersion.data(), versions, 32);
                    std::memcpy(s.encoderFirmwareVersion.data(), versions + 32, 32);
                }
                return result;
            },
            [&] { return IptvTxDirectGetStreamingMode(t, &s.streamingMode); },
        },
        stop);
}

CIpAddressCtrl* NewAddress(int id, QWidget* parent) {
    auto* control = new CIpAddressCtrl(parent);
    SetControlId(control, id);
    return control;
}
}  // namespace

IPTV_Tx_SetupDlg::IPTV_Tx_SetupDlg(QWidget* parent)
    : SetupPageBase(1, QStringLiteral("Tx Setup Page"), {1034, 1067, 1057, 1065, 1061, 1063, 1055, 1088, 1102, 1124},
                    parent) {
    txVersionLabel_ = newDashLabel(1095);
    encoderVersionLabel_ = newDashLabel(1096);

    auto* selection = NewGroup(QStringLiteral("Tx Device Selection"), this);
    (new QVBoxLayout(selection))->addWidget(combo_);

    auto* info = NewGroup(QStringLiteral("Tx Device Info"), this);
    QFormLayout* infoForm = NewForm(info);
    infoForm->addRow(QStringLiteral("Device Name:"), nameLabel_);
    infoForm->addRow(QStringLiteral("Device IP:"), addressLabel_);
    infoForm->addRow(QStringLiteral("Lan Status:"), linkLabel_);
    infoForm->addRow(QStringLiteral("Video Lock:"), lockLabel_);
    infoForm->addRow(QStringLiteral("HDCP:"), hdcpLabel_);
    infoForm->addRow(QStringLiteral("Tx Version:"), txVersionLabel_);
    infoForm->addRow(QStringLiteral("Encoder Version:"), encoderVersionLabel_);

    auto* parameters = NewGroup(QStringLiteral("Parameter Setup"), this);
    settingsArea_ = parameters;

    auto* ipSetup = NewGroup(QStringLiteral("IP Setup"), parameters);
    QFormLayout* ipForm = NewForm(ipSetup);
    address_ = NewAddress(1037, ipSetup);
    netmask_ = NewAddress(1038, ipSetup);
    gateway_ = NewAddress(1039, ipSetup);
    dhcp_ = new QCheckBox(QStringLiteral("On"), ipSetup);
    SetControlId(dhcp_, 1042);
    ipForm->addRow(QStringLiteral("IP:"), address_);
    ipForm->addRow(QStringLiteral("Netmask:"), netmask_);
    ipForm->addRow(QStringLiteral("Gateway:"), gateway_);
    ipForm->addRow(QStringLiteral("DHCP:"), dhcp_);

    auto* bitrate = NewGroup(QStringLiteral("Video Bitrate"), parameters);
    auto* bitrateGrid = new QGridLayout(bitrate);
    fHdBitrate_ = NewDigitsEdit(1043, 5, bitrate);
    hdBitrate_ = NewDigitsEdit(1044, 5, bitrate);
    sdBitrate_ = NewDigitsEdit(1045, 5, bitrate);
    int row = 0;
    for (auto [label, edit] : {std::pair{"FHD:", fHdBitrate_}, {"HD:", hdBitrate_}, {"SD:", sdBitrate_}}) {
        bitrateGrid->addWidget(new QLabel(QString::fromLatin1(label), bitrate), row, 0, Qt::AlignRight);
        bitrateGrid->addWidget(edit, row, 1);
        bitrateGrid->addWidget(new QLabel(QStringLiteral("Kbps"), bitrate), row, 2);
        ++row;
    }
    bitrateGrid->setColumnStretch(1, 1);

    auto* downscale = NewGroup(QStringLiteral("Downscale Setup"), parameters);
    QFormLayout* downscaleForm = NewForm(downscale);
    fullHdDownscale_ = NewCombo(
        1046, {QStringLiteral("Full HD"), QStringLiteral("Full HD -> HD"), QStringLiteral("Full HD -> SD")}, downscale);
    hdDownscale_ = NewCombo(1047, {QStringLiteral("HD"), QStringLiteral("HD -> SD")}, downscale);
    downscaleForm->addRow(QStringLiteral("Full HD:"), fullHdDownscale_);
    downscaleForm->addRow(QStringLiteral("HD:"), hdDownscale_);

    auto* misc = NewGroup(QStringLiteral("Misc Setup"), parameters);
    QFormLayout* miscForm = NewForm(misc);
    QStringList baudItems;
    for (int baud : kBaudRates) baudItems << QString::number(baud);
    baudRate_ = NewCombo(1054, baudItems, misc);
    mac_ = new CHexEdit(misc);
    SetControlId(mac_, 1066);
    mac_->setMaxLength(12);
    FitChars(mac_, 14);
    deviceName_ = new QLineEdit(misc);
    SetControlId(deviceName_, 1089);
    FitChars(deviceName_, 20);
    deviceName_->setMaxLength(32);
    groupId_ = NewDigitsEdit(1068, 4, misc);
    outputPath_ = NewCombo(1050,
                           {QStringLiteral("Loopthrough and Network Output"), QStringLiteral("Disable Network Output"),
                            QStringLiteral("Disable Loopthrough Output"), QStringLiteral("Disable All Video Output")},
                           misc);
    streaming_ = NewCombo(1094, {QStringLiteral("Unicast"), QStringLiteral("Multicast")}, misc);
    miscForm->addRow(QStringLiteral("Uart Baudrate"), baudRate_);
    miscForm->addRow(QStringLiteral("Mac Address"), mac_);
    miscForm->addRow(QStringLiteral("Device Name"), deviceName_);
    miscForm->addRow(QStringLiteral("Group ID"), groupId_);
    miscForm->addRow(QStringLiteral("Stream Output Path"), outputPath_);
    miscForm->addRow(QStringLiteral("Streaming Mode"), streaming_);
    miscForm->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto* parameterGrid = new QGridLayout(parameters);
    parameterGrid->addWidget(ipSetup, 0, 0);
    parameterGrid->addWidget(bitrate, 1, 0);
    parameterGrid->addWidget(downscale, 2, 0);
    parameterGrid->addWidget(misc, 0, 1, 3, 1);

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

    // The combos that start at their first item; streaming mode stays blank until a device is read.
    for (QComboBox* combo : {outputPath_, baudRate_, fullHdDownscale_, hdDownscale_}) combo->setCurrentIndex(0);
    OnInitDialog();
}

IPTV_Tx_SetupDlg::~IPTV_Tx_SetupDlg() { stopDeviceTasks(); }

void IPTV_Tx_SetupDlg::openForDevice(QWidget* parent, const DeviceInfo& device) {
    IPTV_Tx_SetupDlg page(parent);
    page.selectDevice(device);
    page.exec();
}

void IPTV_Tx_SetupDlg::clearSettingsDisplay() {
    txVersionLabel_->setText(QStringLiteral("-----"));
    encoderVersionLabel_->setText(QStringLiteral("-----"));
    for (QLineEdit* edit : {fHdBitrate_, hdBitrate_, sdBitrate_, groupId_, static_cast<QLineEdit*>(mac_)}) edit->clear();
    for (CIpAddressCtrl* control : {address_, netmask_, gateway_}) control->clear();
    for (QComboBox* combo : {outputPath_, baudRate_, fullHdDownscale_, hdDownscale_}) combo->setCurrentIndex(0);
    dhcp_->setChecked(false);
}

SetupPageBase::Job IPTV_Tx_SetupDlg::readJob(const DeviceInfo& entry) {
    return [this, entry, base = settings_](std::stop_token stop) -> UiApply {
        TxDeviceSettings read = base;  // a failed read keeps the previous device's value
        if (!ReadTxSettings(entry.ipAddress, read, stop)) return {};
        return [this, read] {
            settings_ = read;
            showDeviceSettings();
        };
    };
}

void IPTV_Tx_SetupDlg::showDeviceSettings() {
    const TxDeviceSettings& s = settings_;
    dhcp_->setChecked(s.dhcpMode == 1);
    outputPath_->setCurrentIndex(SmallEnumPosition(s.streamOutputPath, kOutputPaths));
    groupId_->setText(QString::asprintf("%d", s.groupId));
    baudRate_->setCurrentIndex(BaudPosition(s.uartBaudrate));
    fullHdDownscale_->setCurrentIndex(SmallEnumPosition(s.fullHdDownscale, kFullHdModes));
    hdDownscale_->setCurrentIndex(HdDownscalePosition(s.hdDownscale));
    streaming_->setCurrentIndex(s.streamingMode == 1 ? 1 : 0);
    fHdBitrate_->setText(QString::asprintf("%d", s.fHdKBitrate));
    hdBitrate_->setText(QString::asprintf("%d", s.hdKBitrate));
    sdBitrate_->setText(QString::asprintf("%d", s.sdKBitrate));
    address_->setAddress(s.ipSetup.data());
    netmask_->setAddress(s.ipSetup.data() + 4);
    gateway_->setAddress(s.ipSetup.data() + 8);
    mac_->setText(MacText(s.macAddress.data()));
    deviceName_->setText(FieldQString(s.deviceName.data(), s.deviceName.size()));
    showEntryIdentity(s.deviceName.data());
    txVersionLabel_->setText(FieldQString(s.txFirmwareVersion.data(), s.txFirmwareVersion.size()));
    encoderVersionLabel_->setText(FieldQString(s.encoderFirmwareVersion.data(), s.encoderFirmwareVersion.size()));
}

TxDeviceSettings IPTV_Tx_SetupDlg::settingsFromControls() const {
    TxDeviceSettings wanted = settings_;
    wanted.dhcpMode = dhcp_->isChecked() ? 1 : 0;
    wanted.streamOutputPath = SmallEnumValue(outputPath_->currentIndex(), kOutputPaths);
    wanted.uartBaudrate = BaudValue(baudRate_->currentIndex());
    wanted.groupId = DecimalLow16(groupId_->text().toStdString());
    wanted.fullHdDownscale = fullHdDownscale_->currentIndex();
    wanted.hdDownscale = HdDownscaleValue(hdDownscale_->currentIndex());
    wanted.fHdKBitrate = DecimalLow16(fHdBitrate_->text().toStdString());
    wanted.hdKBitrate = DecimalLow16(hdBitrate_->text().toStdString());
    wanted.sdKBitrate = DecimalLow16(sdBitrate_->text().toStdString());
    address_->getAddress(wanted.ipSetup.data());
    netmask_->getAddress(wanted.ipSetup.data() + 4);
    gateway_->getAddress(wanted.ipSetup.data() + 8);
    wanted.macAddress = MacFromText(mac_->text().toStdString());
    wanted.deviceName = NameField(deviceName_->text().toStdString());
    wanted.streamingMode = streaming_->currentIndex();
    return wanted;
}

SetupPageBase::Job IPTV_Tx_SetupDlg::updateJob(const DeviceInfo& entry, int index) {
    return [this, entry, index, have = settings_, want = settingsFromControls(),
            nameText = deviceName_->text()](std::stop_token stop) -> UiApply {
        const uint8_t* t = entry.ipAddress;
        bool nameWritten = false;
        const UpdateOutcome outcome = RunUpdateSteps({
            {want.dhcpMode != have.dhcpMode, [&] { return IptvTxDirectSetDhcpMode(t, want.dhcpMode); }},
            {want.streamOutputPath != have.streamOutputPath,
             [&] { return IptvTxDirectSetStreamOutputPath(t, want.streamOutputPath); }},
            {want.uartBaudrate != have.uartBaudrate, [&] { return IptvTxDirectSetUartBaudrate(t, want.uartBaudrate); }},
            {want.groupId != have.groupId, [&] { return IptvTxDirectSetGroupId(t, want.groupId); }},
            {want.fullHdDownscale != have.fullHdDownscale,
             [&] { return IptvTxDirectSetDownscaleMode(t, 0, static_cast<uint8_t>(want.fullHdDownscale)); }},
            {want.hdDownscale != have.hdDownscale,
             [&] { return IptvTxDirectSetDownscaleMode(t, 1, static_cast<uint8_t>(want.hdDownscale)); }},
            {want.fHdKBitrate != have.fHdKBitrate, [&] { return IptvTxDirectSetVideoBitrate(t, 0, want.fHdKBitrate); }},
            {want.hdKBitrate != have.hdKBitrate, [&] { return IptvTxDirectSetVideoBitrate(t, 1, want.hdKBitrate); }},
            {want.sdKBitrate != have.sdKBitrate, [&] { return IptvTxDirectSetVideoBitrate(t, 2, want.sdKBitrate); }},
            {want.ipSetup != have.ipSetup, [&] { return IptvTxDirectSetIpAddress(t, want.ipSetup.data()); }},
            {want.macAddress != have.macAddress, [&] { return IptvTxDirectSetMacAddress(t, want.macAddress.data()); }},
            {want.deviceName != have.deviceName,
             [&] {
                 const int result = IptvTxDirectSetDeviceName(t, want.deviceName.data());
                 if (result == 0) {
                     nameWritten = true;
                     DeviceInfo renamed = entry;
                     std::memcpy(renamed.name, want.deviceName.data(), sizeof renamed.name);
                     IptvUpdateDeviceInfo(1, index, &renamed);
                 }
                 return result;
             }},
            {want.streamingMode != have.streamingMode,
             [&] { return IptvTxDirectSetStreamingMode(t, want.streamingMode); }},
        });
        TxDeviceSettings reread = have;
        const bool shown = outcome.sent && !outcome.failed && ReadTxSettings(t, reread, stop);
        return [this, nameWritten, index, name = want.deviceName, nameText, shown, reread] {
            if (nameWritten) adoptWrittenName(index, name.data(), nameText);
            if (!shown) return;
            settings_ = reread;
            showDeviceSettings();
        };
    };
}

StatusSample IPTV_Tx_SetupDlg::pollStatus(const uint8_t target[4]) const {
    StatusSample sample;
    if (IptvTxDirectGetLanStatus(target, &sample.link) != 0 || IptvTxDirectGetVideoLockMode(target, &sample.lock) != 0 ||
        IptvTxDirectGetVideoHdcpMode(target, &sample.hdcp) != 0)
        sample = {};
    return sample;
}

int IPTV_Tx_SetupDlg::sendReboot(const uint8_t target[4]) const { return IptvTxDirectReboot(target); }

int IPTV_Tx_SetupDlg::sendFactoryReset(const uint8_t target[4]) const { return IptvTxDirectFactoryReset(target); }

int IPTV_Tx_SetupDlg::readLanStatus(const uint8_t target[4], int* status) const {
    return IptvTxDirectGetLanStatus(target, status);
}

void IPTV_Tx_SetupDlg::runUpgradeDialog(const DeviceInfo& entry) {
    CTxUpgradeDialog upgradeDlg(this);
    upgradeDlg.setTargetAddress(entry.ipAddress);
    upgradeDlg.DoModal();
}

void IPTV_Tx_SetupDlg::afterReboot(DeviceInfo& entry) {
    // A static address typed here is where the transmitter will answer once it is back.
    if (!dhcp_->isChecked()) address_->getAddress(entry.ipAddress);
}
