// "Rx Setup Page": every setting of one receiver, its live state (including the transmitter it
// shows), reboot, factory reset and the firmware upgrade dialog.
#pragma once
#include <memory>

#include "jobs/device_settings.h"
#include "setup_page_base.h"

class HexEdit;
class QLineEdit;
struct IpSetupControls;

class RxSetupPage : public SetupPageBase {
    Q_OBJECT
public:
    // Object names of the page's controls, for tests and tools that find them.
    enum ControlId : int {
        kDeviceCombo = 1035,
        kNameLabel = 1069,
        kAddressLabel = 1070,
        kLinkLabel = 1072,
        kLockLabel = 1074,
        kHdcpLabel = 1076,
        kUpdateButton = 1077,
        kRebootButton = 1092,
        kUpgradeButton = 1111,
        kResetButton = 1123,
        kAddressEdit = 1078,
        kMaskEdit = 1079,
        kGatewayEdit = 1080,
        kDhcpCheck = 1081,
        kTxAddressLabel = 1093,
        kVersionLabel = 1097,
        kScreenCombo = 1085,
        kOsdCombo = 1094,
        kBaudRateCombo = 1087,
        kMacEdit = 1086,
        kNameEdit = 1091,
        kGroupIdEdit = 1082,
        kStreamingCombo = 1126,
    };

    explicit RxSetupPage(QWidget* parent = nullptr);
    ~RxSetupPage() override;

    // Runs the page modally with this receiver selected.
    static void openForDevice(QWidget* parent, const DeviceInfo& device);

    const RxDeviceSettings& settings() const { return m_settings; }

protected:
    void clearSettingsDisplay() override;
    Job readJob(const DeviceInfo& entry) override;
    Job updateJob(const DeviceInfo& entry, int index) override;
    StatusSample pollStatus(const uint8_t target[4]) const override;
    void runUpgradeDialog(const DeviceInfo& entry) override;
    QLabel* txAddressLabel() const override { return m_txAddressLabel; }
    QWidget* controlOfField(const std::string& field) const override;

private:
    void showDeviceSettings(const RxDeviceSettings& read);
    // The controls' values; false (the reason shown) when one cannot be sent.
    bool settingsFromControls(RxDeviceSettings& wanted);

    RxDeviceSettings m_settings;
    QLabel* m_txAddressLabel;
    QLabel* m_versionLabel;
    std::unique_ptr<IpSetupControls> m_ipSetup;
    QLineEdit* m_groupId;
    QComboBox* m_screen;
    HexEdit* m_mac;
    QComboBox* m_baudRate;
    QLineEdit* m_deviceName;
    QComboBox* m_infoDisplay;
    QComboBox* m_streaming;
};
