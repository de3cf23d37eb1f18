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

TxSetupPage::TxSetupPage(QWidget* parent)
    : SetupPageBase(1, QStringLiteral("Tx Setup Page"),
                    {kDeviceCombo, kNameLabel, kAddressLabel, kLinkLabel, kLockLabel, kHdcpLabel, kUpdateButton,
                     kRebootButton, kUpgradeButton, kResetButton},
                    parent) {
    m_txVersionLabel = newDashLabel(kTxVersionLabel);
    m_encoderVersionLabel = newDashLabel(kEncoderVersionLabel);
    QBoxLayout* deviceColumn =
        newDeviceColumn(QStringLiteral("Tx"), {{QStringLiteral("Tx Version:"), m_txVersionLabel},
                                               {QStringLiteral("Encoder Version:"), m_encoderVersionLabel}});

    auto* parameters = NewGroup(QStringLiteral("Parameter Setup"), this);
    m_ipSetup = std::make_unique<IpSetupControls>(
        IpSetupControls::Ids{kAddressEdit, kMaskEdit, kGatewayEdit, kDhcpCheck}, parameters);

    auto* bitrate = NewGroup(QStringLiteral("Video Bitrate"), parameters);
    auto* bitrateGrid = new QGridLayout(bitrate);
    m_fHdBitrate = NewDigitsEdit(kFullHdBitrateEdit, 5, bitrate);
    m_hdBitrate = NewDigitsEdit(kHdBitrateEdit, 5, bitrate);
    m_sdBitrate = NewDigitsEdit(kSdBitrateEdit, 5, bitrate);
    int row = 0;
    for (auto [label, edit] : {std::pair{"FHD:", m_fHdBitrate}, {"HD:", m_hdBitrate}, {"SD:", m_sdBitrate}}) {
        bitrateGrid->addWidget(new QLabel(QString::fromLatin1(label), bitrate), row, 0, Qt::AlignRight);
        bitrateGrid->addWidget(edit, row, 1);
        bitrateGrid->addWidget(new QLabel(QStringLiteral("Kbps"), bitrate), row, 2);
        ++row;
    }
    bitrateGrid->setColumnStretch(1, 1);

    auto* downscale = NewGroup(QStringLiteral("Downscale Setup"), parameters);
    QFormLayout* downscaleForm = NewForm(downscale);
    m_fullHdDownscale = NewChoiceCombo(kFullHdDownscaleCombo, Setting("downscale-fhd"), downscale);
    m_hdDownscale = NewChoiceCombo(kHdDownscaleCombo, Setting("downscale-hd"), downscale);
    downscaleForm->addRow(QStringLiteral("Full HD:"), m_fullHdDownscale);
    downscaleForm->addRow(QStringLiteral("HD:"), m_hdDownscale);

    auto* misc = NewGroup(QStringLiteral("Misc Setup"), parameters);
    QFormLayout* miscForm = NewForm(misc);
    m_baudRate = NewChoiceCombo(kBaudRateCombo, Setting("baud"), misc);
    m_mac = NewMacEdit(kMacEdit, misc);
    m_deviceName = NewNameEdit(kNameEdit, misc);
    m_deviceName->setMaxLength(32);
    m_groupId = NewDigitsEdit(kGroupIdEdit, 4, misc);
    m_outputPath = NewChoiceCombo(kOutputPathCombo, Setting("output-path"), misc);
    m_streaming = NewChoiceCombo(kStreamingCombo, Setting("streaming"), misc);
    miscForm->addRow(QStringLiteral("Uart Baudrate"), m_baudRate);
    miscForm->addRow(QStringLiteral("Mac Address"), m_mac);
    miscForm->addRow(QStringLiteral("Device Name"), m_deviceName);
    miscForm->addRow(QStringLiteral("Group ID"), m_groupId);
    miscForm->addRow(QStringLiteral("Stream Output Path"), m_outputPath);
    miscForm->addRow(QStringLiteral("Streaming Mode"), m_streaming);
    miscForm->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto* parameterGrid = new QGridLayout(parameters);
    parameterGrid->addWidget(m_ipSetup->group, 0, 0);
    parameterGrid->addWidget(bitrate, 1, 0);
    parameterGrid->addWidget(downscale, 2, 0);
    parameterGrid->addWidget(misc, 0, 1, 3, 1);

    layOutPage(deviceColumn, parameters);

    // The combos that start at their first item; streaming mode stays blank until a device is read.
    for (QComboBox* combo : {m_outputPath, m_baudRate, m_fullHdDownscale, m_hdDownscale}) combo->setCurrentIndex(0);
    OnInitDialog();
}

TxSetupPage::~TxSetupPage() { stopDeviceTasks(); }

void TxSetupPage::openForDevice(QWidget* parent, const DeviceInfo& device) {
    TxSetupPage page(parent);
    page.selectDevice(device);
    page.exec();
}

void TxSetupPage::clearSettingsDisplay() {
    m_txVersionLabel->setText(QStringLiteral("-----"));
    m_encoderVersionLabel->setText(QStringLiteral("-----"));
    for (QLineEdit* edit : {m_fHdBitrate, m_hdBitrate, m_sdBitrate, m_groupId, static_cast<QLineEdit*>(m_mac)})
        edit->clear();
    m_ipSetup->clear();
    for (QComboBox* combo : {m_outputPath, m_baudRate, m_fullHdDownscale, m_hdDownscale}) combo->setCurrentIndex(0);
}

SetupPageBase::Job TxSetupPage::readJob(const DeviceInfo& entry) {
    return settingsReadJob<TxDeviceSettings>(entry, SettingsReadCount(DirectFamily::Tx), &ReadTxDeviceSettings,
                                             [this](const TxDeviceSettings& read) { showDeviceSettings(read); });
}

void TxSetupPage::showDeviceSettings(const TxDeviceSettings& read) {
    m_settings = read;
    const TxDeviceSettings& s = m_settings;
    m_ipSetup->show(s.ipSetup, s.dhcpMode);
    m_outputPath->setCurrentIndex(ChoicePosition(Setting("output-path"), s.streamOutputPath));
    m_groupId->setText(QString::asprintf("%d", s.groupId));
    m_baudRate->setCurrentIndex(ChoicePosition(Setting("baud"), s.uartBaudrate));
    m_fullHdDownscale->setCurrentIndex(ChoicePosition(Setting("downscale-fhd"), s.fullHdDownscale));
    m_hdDownscale->setCurrentIndex(ChoicePosition(Setting("downscale-hd"), s.hdDownscale));
    m_streaming->setCurrentIndex(ChoicePosition(Setting("streaming"), s.streamingMode));
    m_fHdBitrate->setText(QString::asprintf("%d", s.fHdKBitrate));
    m_hdBitrate->setText(QString::asprintf("%d", s.hdKBitrate));
    m_sdBitrate->setText(QString::asprintf("%d", s.sdKBitrate));
    m_mac->setText(QString::fromStdString(MacText(s.macAddress.data())));
    m_deviceName->setText(FieldQString(s.deviceName.data(), s.deviceName.size()));
    showEntryIdentity(s.deviceName.data());
    m_txVersionLabel->setText(FieldQString(s.txFirmwareVersion.data(), s.txFirmwareVersion.size()));
    m_encoderVersionLabel->setText(FieldQString(s.encoderFirmwareVersion.data(), s.encoderFirmwareVersion.size()));
}

bool TxSetupPage::settingsFromControls(TxDeviceSettings& wanted) {
    wanted = m_settings;
    if (!collectIpSetup(*m_ipSetup, m_settings.ipSetup, wanted.ipSetup, wanted.dhcpMode)) return false;
    if (!collectUint16(m_groupId, QStringLiteral("Group ID"), m_groupId->text(), wanted.groupId)) return false;
    if (!collectTransmitterGroup(m_groupId, m_settings.groupId, wanted.groupId)) return false;
    const std::array<std::tuple<QLineEdit*, const char*, uint16_t*>, 3> bitrates{{
        {m_fHdBitrate, "bitrate-fhd", &wanted.fHdKBitrate},
        {m_hdBitrate, "bitrate-hd", &wanted.hdKBitrate},
        {m_sdBitrate, "bitrate-sd", &wanted.sdKBitrate},
    }};
    for (const auto& [edit, key, value] : bitrates) {
        const QString caption = QString::fromUtf8(Setting(key).label) + QStringLiteral(" (Kbps)");
        if (!collectUint16(edit, caption, edit->text(), *value)) return false;
    }
    wanted.streamOutputPath = ChoiceValue(Setting("output-path"), m_outputPath->currentIndex());
    wanted.uartBaudrate = ChoiceValue(Setting("baud"), m_baudRate->currentIndex());
    wanted.fullHdDownscale = ChoiceValue(Setting("downscale-fhd"), m_fullHdDownscale->currentIndex());
    wanted.hdDownscale = ChoiceValue(Setting("downscale-hd"), m_hdDownscale->currentIndex());
    wanted.macAddress = MacFromText(m_mac->text().toStdString());
    if (!collectName(m_deviceName, m_deviceName->text(), wanted.deviceName)) return false;
    wanted.streamingMode = ChoiceValue(Setting("streaming"), m_streaming->currentIndex());
    return true;
}

SetupPageBase::Job TxSetupPage::updateJob(const DeviceInfo& entry, int index) {
    TxDeviceSettings wanted;
    if (!settingsFromControls(wanted)) return {};
    return settingsUpdateJob<TxDeviceSettings>(entry, index, m_settings, wanted, m_deviceName->text(),
                                               SettingsReadCount(DirectFamily::Tx), &WriteTxDeviceSettings,
                                               &ReadTxDeviceSettings,
                                               [this](const TxDeviceSettings& read) { showDeviceSettings(read); });
}

QWidget* TxSetupPage::controlOfField(const std::string& field) const {
    const std::pair<const char*, QWidget*> controls[] = {
        {"dhcpMode", m_ipSetup->dhcp},
        {"ipSetup", m_ipSetup->address},
        {"groupId", m_groupId},
        {"uartBaudrate", m_baudRate},
        {"fHdKBitrate", m_fHdBitrate},
        {"hdKBitrate", m_hdBitrate},
        {"sdKBitrate", m_sdBitrate},
        {"streamOutputPath", m_outputPath},
        {"fullHdDownscale", m_fullHdDownscale},
        {"hdDownscale", m_hdDownscale},
        {"macAddress", m_mac},
        {"deviceName", m_deviceName},
        {"streamingMode", m_streaming},
    };
    for (const auto& [name, control] : controls)
        if (field == name) return control;
    return nullptr;
}

StatusSample TxSetupPage::pollStatus(const uint8_t target[4]) const {
    const DeviceStatus status = ReadTxStatus(target);
    return {status.lanStatus, status.videoLockMode, status.videoHdcpMode, std::nullopt};
}

void TxSetupPage::runUpgradeDialog(const DeviceInfo& entry) {
    TxUpgradeDialog upgradeDlg(this);
    upgradeDlg.setTargetDevice(entry);
    upgradeDlg.setKnownVersions(KnownText(m_txVersionLabel), KnownText(m_encoderVersionLabel));
    upgradeDlg.DoModal();
}

void TxSetupPage::afterReboot(DeviceInfo& entry) {
    // A static address typed here is where the transmitter will answer once it is back.
    if (!m_ipSetup->dhcp->isChecked()) m_ipSetup->address->getAddress(entry.ipAddress);
}
