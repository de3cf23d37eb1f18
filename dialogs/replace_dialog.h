// "Replace with…": a new unit, found by the scan and of the old unit's kind, takes over the old
// unit's name, ids and settings (from a backup file, or else the inventory's last settings read).
// Refused while the old unit still answers unless "Force"; the network settings only with "Network".
#pragma once
#include <memory>
#include <string>

#include "inventory_types.h"
#include "site_run_dialog.h"

class FleetRecorder;
class QCheckBox;
class QComboBox;
class QLineEdit;

class ReplaceDialog : public SiteRunDialog {
    Q_OBJECT
public:
    ReplaceDialog(QWidget* parent, DeviceRecord old, std::shared_ptr<FleetRecorder> inventory, SiteScan scan);

    QComboBox* newUnit() const { return m_newUnit; }
    QLineEdit* backupFile() const { return m_file; }
    QCheckBox* network() const { return m_network; }
    QCheckBox* force() const { return m_force; }

protected:
    void scanned() override;
    std::function<SitePlan(const std::stop_token&)> planner() override;
    QString verb() const override { return QStringLiteral("Replace"); }

private:
    DeviceRecord m_old;
    std::shared_ptr<FleetRecorder> m_inventory;
    QComboBox* m_newUnit = nullptr;
    QLineEdit* m_file = nullptr;
    QCheckBox* m_network = nullptr;
    QCheckBox* m_force = nullptr;
};
