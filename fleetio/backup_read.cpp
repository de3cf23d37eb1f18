#include "backup_read.h"

#include <algorithm>

#include "jobs/routing_update.h"
#include "protocol/text_fields.h"
#include "settings_read.h"
#include "store_file.h"

namespace {

using Json = nlohmann::ordered_json;

std::vector<std::vector<std::string>> RowsOf(const MemoryListView& view) { return view.rows(); }

MemoryListView ViewOf(const std::vector<std::vector<std::string>>& rows) {
    size_t columns = 4;
    for (const auto& row : rows) columns = std::max(columns, row.size());
    return MemoryListView(static_cast<int>(columns), rows);
}

// Trailing empty cells are how a narrower list stores the same row.
std::vector<std::vector<std::string>> Trimmed(std::vector<std::vector<std::string>> rows) {
    for (auto& row : rows)
        while (!row.empty() && row.back().empty()) row.pop_back();
    return rows;
}

bool SameRows(const BackupMode& a, const BackupMode& b) {
    return Trimmed(a.tx) == Trimmed(b.tx) && Trimmed(a.rx) == Trimmed(b.rx);
}

bool NoFileYet(const std::string& path) {
    std::string content;
    return ReadWholeFile(path, content) == ReadOutcome::Missing;
}

}  // namespace

BackupDevice BackupDeviceOf(const DeviceInfo& entry, const DeviceSettingsRecord& record) {
    BackupDevice d;
    d.kind = entry.deviceType == kDeviceTypeTx ? DirectFamily::Tx : DirectFamily::Rx;
    d.mac = MacText(entry.macAddress);
    d.name = NameFieldText(entry.name, sizeof entry.name);
    d.groupId = entry.groupId;
    d.deviceId = entry.deviceId;
    d.ip = Ipv4Text(entry.ipAddress);
    if (record.family != d.kind || !record.answered()) {
        d.readFailed = "no answer from " + d.ip;
        return d;
    }
    d.settings = SettingsJson(record);
    return d;
}

BackupDevice ReadBackupDevice(const DeviceInfo& entry, const std::stop_token& stop) {
    const DirectFamily kind = entry.deviceType == kDeviceTypeTx ? DirectFamily::Tx : DirectFamily::Rx;
    return BackupDeviceOf(entry, ReadDeviceSettingsRecord(kind, entry.ipAddress, stop));
}

StoreStatus ReadBackupModes(const ModeStore& store, std::vector<BackupMode>& modes) {
    std::vector<std::string> names;
    const StoreStatus listed = store.readXmlModeNames(names);
    // No file yet: a site without modes.
    if (listed == StoreStatus::NotLoaded && NoFileYet(store.path())) return StoreStatus::Ok;
    if (listed != StoreStatus::Ok) return listed;
    modes.clear();
    for (const std::string& name : names) {
        // Only the first of several modes of one name can be read back by name.
        if (std::any_of(modes.begin(), modes.end(), [&](const BackupMode& m) { return m.name == name; })) continue;
        MemoryListView tx, rx;
        const StoreStatus read = store.readXmlModeNode(name, tx, rx);
        if (read != StoreStatus::Ok) return read;
        modes.push_back({name, RowsOf(tx), RowsOf(rx)});
    }
    return StoreStatus::Ok;
}

ModeRestorePlan PlanModeRestore(const std::vector<BackupMode>& stored, const std::vector<BackupMode>& backup) {
    ModeRestorePlan plan;
    for (const BackupMode& mode : backup) {
        const auto now =
            std::find_if(stored.begin(), stored.end(), [&](const BackupMode& m) { return m.name == mode.name; });
        if (now == stored.end())
            plan.add.push_back(&mode);
        else if (!SameRows(*now, mode))
            plan.replace.push_back(&mode);
    }
    return plan;
}

StoreStatus RunModeRestore(const ModeStore& store, const ModeRestorePlan& plan) {
    for (const BackupMode* mode : plan.add) {
        const StoreStatus s = store.addXmlModeNode(mode->name, ViewOf(mode->tx), ViewOf(mode->rx));
        if (s != StoreStatus::Ok) return s;
    }
    for (const BackupMode* mode : plan.replace) {
        const StoreStatus s = store.replaceXmlModeNode(mode->name, ViewOf(mode->tx), ViewOf(mode->rx));
        if (s != StoreStatus::Ok) return s;
    }
    return StoreStatus::Ok;
}
