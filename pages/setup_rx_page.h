// "Rx Setup Page": every setting of one receiver, its live state (including the transmitter it
// shows), reboot, factory reset and the firmware upgrade dialog.
#pragma once
#include <array>
#include <cstdint>

#include "setup_page_base.h"

class CHexEdit;
class CIpAddressCtrl;
class QCheckBox;
class QLineEdit;

struct RxDeviceSettings {
    std::array<uint8_t, 32> deviceName{};
    int dhcpMode = 0;
    int streamingMode = 0;
    std::array<uint8_t, 12> ipSetup{};
    int uartBaudrate = 0;
    std::array<uint8_t, 4> txIpAddress{};
    int screenMode = 0;
    uint16_t groupId = 0;
    int infoDisplayMode = 0;
    std::array<uint8_t, 6> macAddress{};
    std::array<uint8_t, 32> firmwareVersion{};
};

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
    int sendReboot(const uint8_t target[4]) const override;
    int sendFactoryReset(const uint8_t target[4]) const override;
    int readLanStatus(const uint8_t target[4], int* status) const override;
    void runUpgradeDialog(const DeviceInfo& entry) override;
    QLabel* txAddressLabel() const override { return txAddressLabel_; }

private:
    void showDeviceSettings();
    RxDeviceSettings settingsFromControls() const;

    RxDeviceSettings settings_;
    QLabel* txAddressLabel_;
    QLabel* versionLabel_;
    CIpAddressCtrl* address_;
    CIpAddressCtrl* netmask_;
    CIpAddressCtrl* gateway_;
    QCheckBox* dhcp_;
    QLineEdit* groupId_;
    QComboBox* screen_;
    CHexEdit* mac_;
    QComboBox* baudRate_;
    QLineEdit* deviceName_;
    QComboBox* infoDisplay_;
    QComboBox* streaming_;
};
