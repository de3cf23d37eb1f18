// "Firmware Upgrade" for several devices of one kind: an image file, the devices with their state
// and progress, Start / Stop and the summary. The run is jobs/fleet_upgrade on the dialog's task
// runner; rows change only through what it posts.
#pragma once
#include <QDialog>
#include <QString>
#include <vector>

#include "jobs/fleet_upgrade.h"
#include "protocol/device_info.h"
#include "ui_task_runner.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

class FleetUpgradeDialog : public QDialog {
    Q_OBJECT
public:
    FleetUpgradeDialog(QWidget* parent, bool isTx, std::vector<DeviceInfo> devices);
    ~FleetUpgradeDialog() override;

    // Opens the dialog modally for the devices (all of the kind isTx says).
    static void openForDevices(QWidget* parent, bool isTx, const std::vector<DeviceInfo>& devices);

    void setImageFile(const QString& path);
    void setImageKind(UpgradeImage image);  // Tx dialogs: tx or encoder
    void setRestoreSettings(bool restore);
    // The job's pauses and clock; set before Start (tests).
    void setJobOptions(const FleetUpgradeOptions& options) { m_baseOptions = options; }

    bool running() const { return m_running; }
    QString stateText(int row) const;
    int progress(int row) const;
    QString summaryText() const;

public Q_SLOTS:
    void start();
    void stop();
    // While a run is under way: stops it and closes once the devices writing have ended.
    void reject() override;

Q_SIGNALS:
    void runFinished(const QString& summary);

private:
    void applyChange(size_t row, const FleetUpgradeDevice& device);
    void finish(const FleetUpgradeSummary& summary);
    void updateButtons();

    bool m_isTx;
    std::vector<DeviceInfo> m_devices;
    FleetUpgradeOptions m_baseOptions;
    QLineEdit* m_file = nullptr;
    QComboBox* m_kind = nullptr;
    QCheckBox* m_restore = nullptr;
    QSpinBox* m_maxFailures = nullptr;
    QTableWidget* m_table = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_stop = nullptr;
    QLabel* m_summary = nullptr;
    bool m_running = false;
    bool m_closeWhenDone = false;
    UiTaskRunner m_runner{this};
};
