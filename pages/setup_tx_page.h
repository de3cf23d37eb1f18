// "Tx Setup Page": every setting of one transmitter, its live state, reboot, factory reset and the
// firmware upgrade dialog.
#pragma once
#include <memory>

#include "jobs/device_settings.h"
#include "setup_page_base.h"

class CHexEdit;
class QLineEdit;
struct IpSetupControls;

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
    void runUpgradeDialog(const DeviceInfo& entry) override;
    void afterReboot(DeviceInfo& entry) override;
    QWidget* controlOfField(const std::string& field) const override;

private:
    void showDeviceSettings(const TxDeviceSettings& read);
    // The controls' values; false (the reason shown) when one cannot be sent.
    bool settingsFromControls(TxDeviceSettings& wanted);

    TxDeviceSettings settings_;
    QLabel* txVersionLabel_;
    QLabel* encoderVersionLabel_;
    std::unique_ptr<IpSetupControls> ipSetup_;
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
