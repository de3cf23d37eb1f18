// "Tx Setup Page": every setting of one transmitter, its live state, reboot, factory reset and the
// firmware upgrade dialog.
#pragma once
#include <array>
#include <cstdint>

#include "setup_page_base.h"

class CHexEdit;
class CIpAddressCtrl;
class QCheckBox;
class QLineEdit;

struct TxDeviceSettings {
    std::array<uint8_t, 32> deviceName{};
    int dhcpMode = 0;
    int streamingMode = 0;
    std::array<uint8_t, 12> ipSetup{};
    int uartBaudrate = 0;
    uint16_t fHdKBitrate = 0;
    uint16_t hdKBitrate = 0;
    uint16_t sdKBitrate = 0;
    int streamOutputPath = 0;
    int fullHdDownscale = 0;
    int hdDownscale = 0;
    uint16_t groupId = 0;
    std::array<uint8_t, 6> macAddress{};
    std::array<uint8_t, 32> txFirmwareVersion{};
    std::array<uint8_t, 32> encoderFirmwareVersion{};
};

class IPTV_Tx_SetupDlg : public SetupPageBase {
    Q_OBJECT
public:
    explicit IPTV_Tx_SetupDlg(QWidget* parent = nullptr);
    ~IPTV_Tx_SetupDlg() override;

    // Runs the page modally with this transmitter selected.
    static void openForDevice(QWidget* parent, const DeviceInfo& device);

    const TxDeviceSettings& settings() const { return settings_; }

protected:
    void clearSettingsDisplay() override;
    Job readJob(const DeviceInfo& entry) override;
    Job updateJob(const DeviceInfo& entry, int index) override;
    StatusSample pollStatus(const uint8_t target[4]) const override;
    int sendReboot(const uint8_t target[4]) const override;
    int sendFactoryReset(const uint8_t target[4]) const override;
    int readLanStatus(const uint8_t target[4], int* status) const override;
    void runUpgradeDialog(const DeviceInfo& entry) override;
    void afterReboot(DeviceInfo& entry) override;

private:
    void showDeviceSettings();
    TxDeviceSettings settingsFromControls() const;

    TxDeviceSettings settings_;
    QLabel* txVersionLabel_;
    QLabel* encoderVersionLabel_;
    CIpAddressCtrl* address_;
    CIpAddressCtrl* netmask_;
    CIpAddressCtrl* gateway_;
    QCheckBox* dhcp_;
    QLineEdit* fHdBitrate_;
    QLineEdit* hdBitrate_;
    QLineEdit* sdBitrate_;
    QComboBox* fullHdDownscale_;
    QComboBox* hdDownscale_;
    QComboBox* outputPath_;
    QComboBox* baudRate_;
    CHexEdit* mac_;
    QLineEdit* groupId_;
    QLineEdit* deviceName_;
    QComboBox* streaming_;
};
