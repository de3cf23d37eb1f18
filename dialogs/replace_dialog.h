// "Replace with…": a new unit, found by the scan and of the old unit's kind, takes over the old
// unit's name, ids and settings (from a backup file, or else the inventory's last settings read).
// Refused while the old unit still answers unless "Force"; the network settings only with "Network".
// No new unit is chosen for the user: units the inventory did not know, then units it had offline,
// come first; units in use last, marked so.
#pragma once
#include <memory>
#include <string>
#include <unordered_map>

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

    // What the inventory knew before the scan: MAC -> online. Before start().
    void setKnownUnits(std::unordered_map<std::string, bool> online) { m_knownOnline = std::move(online); }

    QComboBox* newUnit() const { return m_newUnit; }
    // Chooses the new unit by MAC; false when the scan did not offer it.
    bool chooseNewUnit(const std::string& mac);
    QLineEdit* backupFile() const { return m_file; }
    QCheckBox* network() const { return m_network; }
    QCheckBox* force() const { return m_force; }

protected:
    void scanned() override;
    std::function<SitePlan(const std::stop_token&)> planner() override;
    QString verb() const override { return QStringLiteral("Replace"); }
    QString confirmationDetails() const override;

private:
    DeviceRecord m_old;
    std::unordered_map<std::string, bool> m_knownOnline;
    std::shared_ptr<FleetRecorder> m_inventory;
    QComboBox* m_newUnit = nullptr;
    QLineEdit* m_file = nullptr;
    QCheckBox* m_network = nullptr;
    QCheckBox* m_force = nullptr;
};
