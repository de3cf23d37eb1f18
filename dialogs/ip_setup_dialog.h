// "Setup Ip": reads and changes one device's address, mask, gateway and DHCP mode by its MAC
// address. Device I/O runs on a worker thread; the dialog stays responsive and says when a device
// did not answer or a command failed. Update stays off until the selected device's settings were
// read, and sends nothing that fails the address checks or that the device has already.
#pragma once
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "jobs/net_update.h"
#include "modal_dialog.h"
#include "protocol/device_info.h"
#include "ui_task_runner.h"

class IpAddressCtrl;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

class IpSetupDialog : public ModalDialog {
    Q_OBJECT
public:
    enum ControlId {
        IDC_COMBO_DEVICE = 1094,
        IDC_IPADDRESS_IP = 1146,
        IDC_IPADDRESS_MASK = 1147,
        IDC_IPADDRESS_GATEWAY = 1148,
        IDC_CHECK_DHCP = 1152,
        IDC_BUTTON_UPDATE = 1151,
        IDC_BUTTON_FACTORY_RESET = 1154,
    };

    explicit IpSetupDialog(QWidget* parent = nullptr);
    ~IpSetupDialog() override;

    // 1 for transmitters, 0 for receivers; before DoModal.
    void setDeviceKind(int isTx) { m_isTx = isTx; }
    // Replaces the 2 s wait after a reboot (tests).
    void setRebootWait(NetSleep sleep) { m_sleep = std::move(sleep); }

    void OnCbnSelendokDevice(int index);
    void OnBnClickedDhcp();
    void OnBnClickedUpdate();
    void OnBnClickedFactoryReset();

    bool busy() const { return m_busy; }
    int selectedIndex() const { return m_selected; }
    const NetSettings& settings() const { return m_settings; }
    QComboBox* deviceCombo() const { return m_devices; }
    IpAddressCtrl* addressCtrl(int index) const;  // 0 address, 1 mask, 2 gateway
    QCheckBox* dhcpBox() const { return m_dhcp; }
    QPushButton* updateButton() const { return m_update; }
    QPushButton* factoryResetButton() const { return m_factoryReset; }
    // Shown after a new address got no answer: reads the settings again by MAC.
    QPushButton* findByMacButton() const { return m_findByMac; }
    void findByMac();
    QLabel* statusLine() const { return m_status; }

Q_SIGNALS:
    // A read, an update or a factory reset has ended and its outcome is shown.
    void ioFinished();

public Q_SLOTS:
    void reject() override;

protected:
    void OnInitDialog() override;
    void OnOK() override {}  // Enter does nothing

private:
    void loadSettings(int index);
    void clearSettings();
    void showSettings();
    // Reads the fields into wanted; false (with the field marked and the reason shown) when they
    // must not be sent.
    bool collectWanted(NetSettings& wanted);
    bool refuse(IpAddressCtrl* field, const QString& problem);
    void finishUpdate(const NetUpdateReport& report, const NetSettings& wanted, const DeviceInfo& device);
    void setAddressControlsEnabled(bool enabled);
    void setBusy(bool busy);
    // Runs work off the UI thread, then done on the UI thread.
    void runOffUiThread(std::function<void()> work, std::function<void()> done);
    void finishIo();

    int m_isTx = 0;
    std::vector<DeviceInfo> m_table;
    int m_selected = 0;
    NetSettings m_settings;
    bool m_haveSettings = false;
    NetSleep m_sleep;

    bool m_busy = false;
    bool m_closeWhenIdle = false;
    UiTaskRunner m_worker{this};

    QComboBox* m_devices;
    IpAddressCtrl* m_address;
    IpAddressCtrl* m_mask;
    IpAddressCtrl* m_gateway;
    QCheckBox* m_dhcp;
    QPushButton* m_update;
    QPushButton* m_factoryReset;
    QPushButton* m_findByMac;
    QLabel* m_status;
};
