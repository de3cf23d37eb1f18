// "Tx Setup Page": every setting of one transmitter, its live state, reboot, factory reset and the
// firmware upgrade dialog.
#pragma once
#include <memory>

#include "jobs/device_settings.h"
#include "setup_page_base.h"

class HexEdit;
class QLineEdit;
struct IpSetupControls;

class TxSetupPage : public SetupPageBase {
    Q_OBJECT
public:
    // Object names of the page's controls, for tests and tools that find them.
    enum ControlId : int {
        kDeviceCombo = 1034,
        kNameLabel = 1067,
        kAddressLabel = 1057,
        kLinkLabel = 1065,
        kLockLabel = 1061,
        kHdcpLabel = 1063,
        kUpdateButton = 1055,
        kRebootButton = 1088,
        kUpgradeButton = 1102,
        kResetButton = 1124,
        kAddressEdit = 1037,
        kMaskEdit = 1038,
        kGatewayEdit = 1039,
        kDhcpCheck = 1042,
        kTxVersionLabel = 1095,
        kEncoderVersionLabel = 1096,
        kFullHdBitrateEdit = 1043,
        kHdBitrateEdit = 1044,
        kSdBitrateEdit = 1045,
        kFullHdDownscaleCombo = 1046,
        kHdDownscaleCombo = 1047,
        kBaudRateCombo = 1054,
        kMacEdit = 1066,
        kNameEdit = 1089,
        kGroupIdEdit = 1068,
        kOutputPathCombo = 1050,
        kStreamingCombo = 1094,
    };

    explicit TxSetupPage(QWidget* parent = nullptr);
    ~TxSetupPage() override;

    // Runs the page modally with this transmitter selected.
    static void openForDevice(QWidget* parent, const DeviceInfo& device);

    const TxDeviceSettings& settings() const { return m_settings; }

protected:
    void clearSettingsDisplay() override;
    Job readJob(const DeviceInfo& entry) override;
    Job updateJob(const DeviceInfo& entry, int index) override;
    StatusSample pollStatus(const uint8_t target[4]) const override;
    void runUpgradeDialog(const DeviceInfo& entry) override;
    void afterReboot(DeviceInfo& entry) override;
    QWidget* controlOfField(const std::string& field) const override;

private:
    void showDeviceSettings(const TxDeviceSettings& read);
    // The controls' values; false (the reason shown) when one cannot be sent.
    bool settingsFromControls(TxDeviceSettings& wanted);

    TxDeviceSettings m_settings;
    QLabel* m_txVersionLabel;
    QLabel* m_encoderVersionLabel;
    std::unique_ptr<IpSetupControls> m_ipSetup;
    QLineEdit* m_fHdBitrate;
    QLineEdit* m_hdBitrate;
    QLineEdit* m_sdBitrate;
    QComboBox* m_fullHdDownscale;
    QComboBox* m_hdDownscale;
    QComboBox* m_outputPath;
    QComboBox* m_baudRate;
    HexEdit* m_mac;
    QLineEdit* m_groupId;
    QLineEdit* m_deviceName;
    QComboBox* m_streaming;
};
