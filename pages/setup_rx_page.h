// "Rx Setup Page": every setting of one receiver, its live state (including the transmitter it
// shows), reboot, factory reset and the firmware upgrade dialog.
#pragma once
#include <memory>

#include "jobs/device_settings.h"
#include "setup_page_base.h"

class CHexEdit;
class QLineEdit;
struct IpSetupControls;

class IPTV_Rx_SetupDlg : public SetupPageBase {
    Q_OBJECT
public:
    explicit IPTV_Rx_SetupDlg(QWidget* parent = nullptr);
    ~IPTV_Rx_SetupDlg() override;

    // Runs the page modally with this receiver selected.
    static void openForDevice(QWidget* parent, const DeviceInfo& device);

    const RxDeviceSettings& settings() const { return settings_; }

protected:
    void clearSettingsDisplay() override;
    Job readJob(const DeviceInfo& entry) override;
    Job updateJob(const DeviceInfo& entry, int index) override;
    StatusSample pollStatus(const uint8_t target[4]) const override;
    void runUpgradeDialog(const DeviceInfo& entry) override;
    QLabel* txAddressLabel() const override { return txAddressLabel_; }
    QWidget* controlOfField(const std::string& field) const override;

private:
    void showDeviceSettings(const RxDeviceSettings& read);
    // The controls' values; false (the reason shown) when one cannot be sent.
    bool settingsFromControls(RxDeviceSettings& wanted);

    RxDeviceSettings settings_;
    QLabel* txAddressLabel_;
    QLabel* versionLabel_;
    std::unique_ptr<IpSetupControls> ipSetup_;
    QLineEdit* groupId_;
    QComboBox* screen_;
    CHexEdit* mac_;
    QComboBox* baudRate_;
    QLineEdit* deviceName_;
    QComboBox* infoDisplay_;
    QComboBox* streaming_;
};
