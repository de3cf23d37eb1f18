#include "replace_dialog.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "commands/device_table.h"
#include "fleet_recorder.h"
#include "message_box.h"
#include "protocol/text_fields.h"
#include "replacement.h"
#include "site_steps.h"
#include "window_recorder.h"

namespace {

// The old unit as the backup file, or else the inventory, has it; false with why not.
bool OldUnit(const std::string& mac, const std::string& path, const std::shared_ptr<FleetRecorder>& inventory,
             BackupDevice& old, std::string& error) {
    if (!path.empty()) {
        BackupDocument backup;
        if (!ReadBackupFile(path, backup, error)) return false;
        const BackupDevice* found = FindBackupDevice(backup, mac);
        if (!found) error = mac + " is not in " + path;
        if (found) old = *found;
        return found != nullptr;
    }
    std::optional<DeviceRecord> record;
    const std::string problem =
        inventory ? inventory->access([&](Inventory& opened) { record = opened.device(mac); }) : "no inventory";
    if (!problem.empty()) {
        error = "the inventory cannot be read: " + problem;
        return false;
    }
    if (!record) {
        error = mac + " is not in the inventory; choose a backup file";
        return false;
    }
    old = BackupDeviceOf(*record);
    return true;
}

// "\"Lobby\" 127.0.0.12 02C0A5000003", as the unit choice and the question name a unit.
QString UnitText(const std::string& name, const std::string& ip, const std::string& mac) {
    return QStringLiteral("\"%1\"  %2  %3")
        .arg(QString::fromStdString(name), QString::fromStdString(ip.empty() ? std::string("-") : ip),
             QString::fromStdString(mac));
}

}  // namespace

ReplaceDialog::ReplaceDialog(QWidget* parent, DeviceRecord old, std::shared_ptr<FleetRecorder> inventory, SiteScan scan)
    : SiteRunDialog(parent, QStringLiteral("Replace %1").arg(QString::fromStdString(old.last.name)), std::move(scan)),
      m_old(std::move(old)),
      m_inventory(std::move(inventory)) {
    auto* unitRow = new QHBoxLayout;
    m_newUnit = new QComboBox(this);
    m_newUnit->setPlaceholderText(QStringLiteral("(scanning…)"));
    unitRow->addWidget(new QLabel(QStringLiteral("New unit"), this));
    unitRow->addWidget(m_newUnit, 1);
    optionRow()->addLayout(unitRow);
    auto* fileRow = new QHBoxLayout;
    m_file = new QLineEdit(this);
    m_file->setPlaceholderText(QStringLiteral("none: the inventory's last settings read"));
    auto* browse = new QPushButton(QStringLiteral("Browse…"), this);
    fileRow->addWidget(new QLabel(QStringLiteral("Backup file"), this));
    fileRow->addWidget(m_file, 1);
    fileRow->addWidget(browse);
    optionRow()->addLayout(fileRow);
    m_network =
        new QCheckBox(QStringLiteral("Network: also its address, mask, gateway and DHCP (then a reboot)"), this);
    m_force = new QCheckBox(QStringLiteral("Force: go ahead although the old unit still answers"), this);
    optionRow()->addWidget(m_network);
    optionRow()->addWidget(m_force);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString path = SystemDialogs::openFileName(this, QStringLiteral("Backup file"), QString(),
                                                         QStringLiteral("Backups (*.json);;All files (*)"));
        if (path.isEmpty()) return;
        m_file->setText(path);
        compare();
    });
    connect(m_file, &QLineEdit::editingFinished, this, [this] { compare(); });
    connect(m_newUnit, &QComboBox::currentIndexChanged, this, [this] { compare(); });
    connect(m_network, &QCheckBox::toggled, this, [this] { compare(); });
    connect(m_force, &QCheckBox::toggled, this, [this] { compare(); });
}

void ReplaceDialog::scanned() {
    const QSignalBlocker quiet(m_newUnit);
    m_newUnit->clear();
    const bool isTx = m_old.last.kind == DeviceKind::Tx;
    // Spares first: a unit in use is the wrong one to overwrite by a slip of the mouse.
    enum Standing { Unknown, WasOffline, InUse };
    struct Candidate {
        Standing standing;
        QString label;
        std::string mac;
    };
    std::vector<Candidate> candidates;
    for (const DeviceInfo& entry : CopyDeviceTable(isTx)) {
        const std::string mac = MacText(entry.macAddress);
        if (mac == m_old.last.mac) continue;
        const auto known = m_knownOnline.find(mac);
        const Standing standing = known == m_knownOnline.end() ? Unknown : known->second ? InUse : WasOffline;
        static const char* const kStandings[] = {"not in the inventory", "was offline", "in use"};
        candidates.push_back({standing,
                              UnitText(NameFieldText(entry.name, sizeof entry.name), Ipv4Text(entry.ipAddress), mac) +
                                  QStringLiteral("  (") + QString::fromLatin1(kStandings[standing]) + QLatin1Char(')'),
                              mac});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.standing < b.standing; });
    for (const Candidate& c : candidates) m_newUnit->addItem(c.label, QString::fromStdString(c.mac));
    m_newUnit->setCurrentIndex(-1);
    m_newUnit->setPlaceholderText(m_newUnit->count() == 0 ? isTx ? QStringLiteral("(no other transmitter was found)")
                                                                 : QStringLiteral("(no other receiver was found)")
                                                          : QStringLiteral("(choose the unit to overwrite)"));
}

bool ReplaceDialog::chooseNewUnit(const std::string& mac) {
    const int index = m_newUnit->findData(QString::fromStdString(mac));
    if (index < 0) return false;
    m_newUnit->setCurrentIndex(index);
    return true;
}

QString ReplaceDialog::confirmationDetails() const {
    const std::string newMac = m_newUnit->currentData().toString().toStdString();
    QString newUnit = QString::fromStdString(newMac);
    const bool isTx = m_old.last.kind == DeviceKind::Tx;
    for (const DeviceInfo& entry : CopyDeviceTable(isTx))
        if (MacText(entry.macAddress) == newMac)
            newUnit = UnitText(NameFieldText(entry.name, sizeof entry.name), Ipv4Text(entry.ipAddress), newMac);
    return QStringLiteral("Old unit: ") + UnitText(m_old.last.name, m_old.last.ip, m_old.last.mac) +
           QStringLiteral("\nNew unit, overwritten: ") + newUnit;
}

std::function<SitePlan(const std::stop_token&)> ReplaceDialog::planner() {
    RestoreOptions options;
    options.network = m_network->isChecked();
    return [oldMac = m_old.last.mac, path = m_file->text().trimmed().toStdString(), inventory = m_inventory,
            newMac = m_newUnit->currentData().toString().toStdString(), force = m_force->isChecked(),
            options](const std::stop_token& stop) {
        SitePlan plan;
        if (newMac.empty()) {
            plan.error = "Choose the new unit.";
            return plan;
        }
        BackupDevice old;
        if (!OldUnit(oldMac, path, inventory, old, plan.error)) return plan;
        const std::vector<DeviceInfo> tx = CopyDeviceTable(true), rx = CopyDeviceTable(false);
        const DeviceInfo* newNow = FindScannedDevice(tx, rx, newMac);
        SiteStep step;
        step.heading =
            std::string(KindName(old.kind)) + " " + newMac + " takes over " + oldMac + " \"" + old.name + "\"";
        step.problem = ReplacementRefusal(old, FindScannedDevice(tx, rx, oldMac), newNow, newMac, force);
        if (step.problem.empty()) {
            DeviceRestore device = PlanDeviceRestore(old, newNow, options, stop);
            step.problem = device.problem;
            step.plan = std::move(device.plan);
        }
        if (step.problem.empty()) {
            plan.afterWhat = "record the replacement";
            plan.after = [oldMac, newMac](bool devicesOk) {
                // Only a replacement that took every change is one.
                if (devicesOk)
                    RecordInWindow([oldMac, newMac](FleetRecorder& recorder) {
                        recorder.recordEvent(oldMac, EventKind::Replaced, oldMac, newMac);
                    });
                return devicesOk ? std::string() : std::string("The replacement is not recorded.");
            };
        }
        plan.steps.push_back(std::move(step));
        return plan;
    };
}
