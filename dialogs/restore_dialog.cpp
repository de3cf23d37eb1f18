#include "restore_dialog.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <memory>

#include "backup_read.h"
#include "commands/device_table.h"
#include "site_steps.h"

namespace {

std::string Heading(const BackupDevice& device, const std::string& ip) {
    return std::string(KindName(device.kind)) + " " + device.mac + " \"" + device.name + "\"" +
           (ip.empty() ? "" : " " + ip);
}

// The modes are compared again when they are written: the store may have changed meanwhile.
std::string RestoreModes(const std::string& storePath, const std::vector<BackupMode>& modes) {
    const ModeStore store(storePath);
    std::vector<BackupMode> stored;
    StoreStatus status = ReadBackupModes(store, stored);
    if (status == StoreStatus::Ok) status = RunModeRestore(store, PlanModeRestore(stored, modes));
    return status == StoreStatus::Ok ? std::string() : std::string("Mode store: ") + StoreStatusText(status) + ".";
}

}  // namespace

RestoreDialog::RestoreDialog(QWidget* parent, std::string backupPath, std::string modeStorePath, SiteScan scan)
    : SiteRunDialog(parent, QStringLiteral("Restore"), std::move(scan)),
      m_path(std::move(backupPath)),
      m_storePath(std::move(modeStorePath)) {
    m_noNetwork =
        new QCheckBox(QStringLiteral("No network: leave every address, mask, gateway and DHCP mode as it is"), this);
    optionRow()->addWidget(m_noNetwork);
    connect(m_noNetwork, &QCheckBox::toggled, this, [this] { compare(); });
}

std::function<std::string()> RestoreDialog::fileCheck() {
    return [path = m_path] {
        BackupDocument backup;
        std::string error;
        return ReadBackupFile(path, backup, error) ? std::string() : error;
    };
}

std::function<SitePlan(const std::stop_token&)> RestoreDialog::planner() {
    RestoreOptions options;
    options.network = !m_noNetwork->isChecked();
    return [path = m_path, storePath = m_storePath, options](const std::stop_token& stop) {
        SitePlan plan;
        auto backup = std::make_shared<BackupDocument>();
        if (!ReadBackupFile(path, *backup, plan.error)) return plan;
        const std::vector<DeviceInfo> tx = CopyDeviceTable(true), rx = CopyDeviceTable(false);
        for (const BackupDevice& wanted : backup->devices) {
            if (stop.stop_requested()) return plan;
            DeviceRestore device = PlanDeviceRestore(wanted, FindScannedDevice(tx, rx, wanted.mac), options, stop);
            plan.steps.push_back({Heading(wanted, device.problem.empty() ? Ipv4Text(device.plan.ip.data()) : ""),
                                  device.problem, std::move(device.plan)});
        }
        const ModeStore store(storePath);
        std::vector<BackupMode> stored;
        const StoreStatus read = ReadBackupModes(store, stored);
        if (read != StoreStatus::Ok) {
            plan.extra.push_back(std::string("mode store: ") + StoreStatusText(read) + "; the modes are left alone");
            return plan;
        }
        const ModeRestorePlan modes = PlanModeRestore(stored, backup->modes);
        for (const BackupMode* m : modes.add) plan.extra.push_back("mode \"" + m->name + "\": add");
        for (const BackupMode* m : modes.replace) plan.extra.push_back("mode \"" + m->name + "\": replace");
        if (modes.add.empty() && modes.replace.empty()) return plan;
        plan.afterWhat = "write the modes";
        plan.after = [storePath, backup](bool) { return RestoreModes(storePath, backup->modes); };
        return plan;
    };
}
