#include "setup_tx_page.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <tuple>

#include "commands/tx_direct.h"
#include "jobs/routing_update.h"
#include "setup_layout.h"
#include "setup_values.h"
#include "upgrade_tx_dialog.h"

namespace {
const DeviceSetting& Setting(std::string_view key) { return PageSetting(DirectFamily::Tx, key); }
}  // namespace

IPTV_Tx_SetupDlg::IPTV_Tx_SetupDlg(QWidget* parent)
    : SetupPageBase(1, QStringLiteral("Tx Setup Page"), {1034, 1067, 1057, 1065, 1061, 1063, 1055, 1088, 1102, 1124},
                    parent) {
    txVersionLabel_ = newDashLabel(1095);
    encoderVersionLabel_ = newDashLabel(1096);
    QBoxLayout* deviceColumn = newDeviceColumn(
        QStringLiteral("Tx"),
        {{QStringLiteral("Tx Version:"), txVersionLabel_}, {QStringLiteral("Encoder Version:"), encoderVersionLabel_}});

    auto* parameters = NewGroup(QStringLiteral("Parameter Setup"), this);
    ipSetup_ = std::make_unique<IpSetupControls>(IpSetupControls::Ids{1037, 1038, 1039, 1042}, parameters);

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
    fullHdDownscale_ = NewChoiceCombo(1046, Setting("downscale-fhd"), downscale);
    hdDownscale_ = NewChoiceCombo(1047, Setting("downscale-hd"), downscale);
    downscaleForm->addRow(QStringLiteral("Full HD:"), fullHdDownscale_);
    downscaleForm->addRow(QStringLiteral("HD:"), hdDownscale_);

    auto* misc = NewGroup(QStringLiteral("Misc Setup"), parameters);
    QFormLayout* miscForm = NewForm(misc);
    baudRate_ = NewChoiceCombo(1054, Setting("baud"), misc);
    mac_ = NewMacEdit(1066, misc);
    deviceName_ = NewNameEdit(1089, misc);
    deviceName_->setMaxLength(32);
    groupId_ = NewDigitsEdit(1068, 4, misc);
    outputPath_ = NewChoiceCombo(1050, Setting("output-path"), misc);
    streaming_ = NewChoiceCombo(1094, Setting("streaming"), misc);
    miscForm->addRow(QStringLiteral("Uart Baudrate"), baudRate_);
    miscForm->addRow(QStringLiteral("Mac Address"), mac_);
    miscForm->addRow(QStringLiteral("Device Name"), deviceName_);
    miscForm->addRow(QStringLiteral("Group ID"), groupId_);
    miscForm->addRow(QStringLiteral("Stream Output Path"), outputPath_);
    miscForm->addRow(QStringLiteral("Streaming Mode"), streaming_);
    miscForm->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto* parameterGrid = new QGridLayout(parameters);
    parameterGrid->addWidget(ipSetup_->group, 0, 0);
    parameterGrid->addWidget(bitrate, 1, 0);
    parameterGrid->addWidget(downscale, 2, 0);
    parameterGrid->addWidget(misc, 0, 1, 3, 1);

    layOutPage(deviceColumn, parameters);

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
    for (QLineEdit* edit : {fHdBitrate_, hdBitrate_, sdBitrate_, groupId_, static_cast<QLineEdit*>(mac_)})
        edit->clear();
    ipSetup_->clear();
    for (QComboBox* combo : {outputPath_, baudRate_, fullHdDownscale_, hdDownscale_}) combo->setCurrentIndex(0);
}

SetupPageBase::Job IPTV_Tx_SetupDlg::readJob(const DeviceInfo& entry) {
    return settingsReadJob<TxDeviceSettings>(entry, SettingsReadCount(DirectFamily::Tx), &ReadTxDeviceSettings,
                                             [this](const TxDeviceSettings& read) { showDeviceSettings(read); });
}

void IPTV_Tx_SetupDlg::showDeviceSettings(const TxDeviceSettings& read) {
    settings_ = read;
    const TxDeviceSettings& s = settings_;
    ipSetup_->show(s.ipSetup, s.dhcpMode);
    outputPath_->setCurrentIndex(ChoicePosition(Setting("output-path"), s.streamOutputPath));
    groupId_->setText(QString::asprintf("%d", s.groupId));
    baudRate_->setCurrentIndex(ChoicePosition(Setting("baud"), s.uartBaudrate));
    fullHdDownscale_->setCurrentIndex(ChoicePosition(Setting("downscale-fhd"), s.fullHdDownscale));
    hdDownscale_->setCurrentIndex(ChoicePosition(Setting("downscale-hd"), s.hdDownscale));
    streaming_->setCurrentIndex(ChoicePosition(Setting("streaming"), s.streamingMode));
    fHdBitrate_->setText(QString::asprintf("%d", s.fHdKBitrate));
    hdBitrate_->setText(QString::asprintf("%d", s.hdKBitrate));
    sdBitrate_->setText(QString::asprintf("%d", s.sdKBitrate));
    mac_->setText(QString::fromStdString(MacText(s.macAddress.data())));
    deviceName_->setText(FieldQString(s.deviceName.data(), s.deviceName.size()));
    showEntryIdentity(s.deviceName.data());
    txVersionLabel_->setText(FieldQString(s.txFirmwareVersion.data(), s.txFirmwareVersion.size()));
    encoderVersionLabel_->setText(FieldQString(s.encoderFirmwareVersion.data(), s.encoderFirmwareVersion.size()));
}

bool IPTV_Tx_SetupDlg::settingsFromControls(TxDeviceSettings& wanted) {
    wanted = settings_;
    if (!collectIpSetup(*ipSetup_, settings_.ipSetup, wanted.ipSetup, wanted.dhcpMode)) return false;
    if (!collectUint16(groupId_, QStringLiteral("Group ID"), groupId_->text(), wanted.groupId)) return false;
    const std::array<std::tuple<QLineEdit*, const char*, uint16_t*>, 3> bitrates{{
        {fHdBitrate_, "bitrate-fhd", &wanted.fHdKBitrate},
        {hdBitrate_, "bitrate-hd", &wanted.hdKBitrate},
        {sdBitrate_, "bitrate-sd", &wanted.sdKBitrate},
    }};
    for (const auto& [edit, key, value] : bitrates) {
        const QString caption = QString::fromUtf8(Setting(key).label) + QStringLiteral(" (Kbps)");
        if (!collectUint16(edit, caption, edit->text(), *value)) return false;
    }
    wanted.streamOutputPath = ChoiceValue(Setting("output-path"), outputPath_->currentIndex());
    wanted.uartBaudrate = ChoiceValue(Setting("baud"), baudRate_->currentIndex());
    wanted.fullHdDownscale = ChoiceValue(Setting("downscale-fhd"), fullHdDownscale_->currentIndex());
    wanted.hdDownscale = ChoiceValue(Setting("downscale-hd"), hdDownscale_->currentIndex());
    wanted.macAddress = MacFromText(mac_->text().toStdString());
    if (!collectName(deviceName_, deviceName_->text(), wanted.deviceName)) return false;
    wanted.streamingMode = ChoiceValue(Setting("streaming"), streaming_->currentIndex());
    return true;
}

SetupPageBase::Job IPTV_Tx_SetupDlg::updateJob(const DeviceInfo& entry, int index) {
    TxDeviceSettings wanted;
    if (!settingsFromControls(wanted)) return {};
    return settingsUpdateJob<TxDeviceSettings>(entry, index, settings_, wanted, deviceName_->text(),
                                               SettingsReadCount(DirectFamily::Tx), &WriteTxDeviceSettings,
                                               &ReadTxDeviceSettings,
                                               [this](const TxDeviceSettings& read) { showDeviceSettings(read); });
}

QWidget* IPTV_Tx_SetupDlg::controlOfField(const std::string& field) const {
    const std::pair<const char*, QWidget*> controls[] = {
        {"dhcpMode", ipSetup_->dhcp},
        {"ipSetup", ipSetup_->address},
        {"groupId", groupId_},
        {"uartBaudrate", baudRate_},
        {"fHdKBitrate", fHdBitrate_},
        {"hdKBitrate", hdBitrate_},
        {"sdKBitrate", sdBitrate_},
        {"streamOutputPath", outputPath_},
        {"fullHdDownscale", fullHdDownscale_},
        {"hdDownscale", hdDownscale_},
        {"macAddress", mac_},
        {"deviceName", deviceName_},
        {"streamingMode", streaming_},
    };
    for (const auto& [name, control] : controls)
        if (field == name) return control;
    return nullptr;
}

StatusSample IPTV_Tx_SetupDlg::pollStatus(const uint8_t target[4]) const {
    const DeviceStatus status = ReadTxStatus(target);
    return {status.lanStatus, status.videoLockMode, status.videoHdcpMode, std::nullopt};
}

void IPTV_Tx_SetupDlg::runUpgradeDialog(const DeviceInfo& entry) {
    CTxUpgradeDialog upgradeDlg(this);
    upgradeDlg.setTargetDevice(entry);
    upgradeDlg.setKnownVersions(KnownText(txVersionLabel_), KnownText(encoderVersionLabel_));
    upgradeDlg.DoModal();
}

void IPTV_Tx_SetupDlg::afterReboot(DeviceInfo& entry) {
    // A static address typed here is where the transmitter will answer once it is back.
    if (!ipSetup_->dhcp->isChecked()) ipSetup_->address->getAddress(entry.ipAddress);
}
