#include "site_steps.h"

#include <algorithm>

#include "fleet_recorder.h"
#include "jobs/net_update.h"
#include "jobs/routing_update.h"
#include "jobs/setting_table.h"
#include "sheet_groups.h"
#include "user_file.h"

const DeviceInfo* FindScannedDevice(const std::vector<DeviceInfo>& tx, const std::vector<DeviceInfo>& rx,
                                    const std::string& mac) {
    for (const auto* table : {&tx, &rx})
        for (const DeviceInfo& entry : *table)
            if (MacText(entry.macAddress) == mac) return &entry;
    return nullptr;
}

DirectFamily KindOf(const DeviceInfo& entry) {
    return entry.deviceType == kDeviceTypeTx ? DirectFamily::Tx : DirectFamily::Rx;
}

const BackupDevice* FindBackupDevice(const BackupDocument& backup, const std::string& mac) {
    const auto found =
        std::find_if(backup.devices.begin(), backup.devices.end(), [&](const BackupDevice& d) { return d.mac == mac; });
    return found == backup.devices.end() ? nullptr : &*found;
}

DeviceRestore PlanDeviceRestore(const BackupDevice& wanted, const DeviceInfo* now, const RestoreOptions& options,
                                const std::stop_token& stop) {
    DeviceRestore result;
    if (!now) {
        result.problem = "not found";
        return result;
    }
    if (KindOf(*now) != wanted.kind) {
        result.problem = std::string("is a ") + (wanted.kind == DirectFamily::Tx ? "receiver" : "transmitter") + " now";
        return result;
    }
    const DeviceSettingsRecord have = ReadDeviceSettingsRecord(wanted.kind, now->ipAddress, stop);
    result.plan = PlanRestore(wanted, *now, have, options);
    return result;
}

std::vector<EventRecord> RestoreEvents(const RestorePlan& plan, const RestoreReport& report, Origin origin) {
    std::vector<EventRecord> events = RoutingEvents(report.acceptedIdentity, origin);
    std::vector<EventRecord> settings = SettingEditEvents(plan.mac, report.acceptedSettings, origin);
    events.insert(events.end(), settings.begin(), settings.end());
    if (report.net && plan.netNow && plan.netWanted) {
        std::vector<EventRecord> net = NetUpdateEvents(plan.mac, *plan.netNow, *plan.netWanted, *report.net, origin);
        events.insert(events.end(), net.begin(), net.end());
    }
    return events;
}

namespace {

// Rows whose transmitter would share its new group id become problems of their rows.
void RefuseSharedGroups(const std::vector<DeviceInfo>& tx, const SheetGroupRule& rule, SheetImport& result) {
    std::vector<GroupIdChange> changes;
    std::vector<size_t> rowOf;
    for (size_t k = 0; k < result.rows.size(); ++k) {
        const RestorePlan& plan = result.rows[k].plan;
        if (plan.kind != DirectFamily::Tx) continue;
        for (const RoutingCommand& c : plan.identity) {
            if (c.field != RoutingField::GroupId) continue;
            changes.push_back({c.mac, c.value});
            rowOf.push_back(k);
        }
    }
    if (changes.empty()) return;
    std::vector<KnownTransmitter> known = KnownTransmittersIn(tx);
    known.insert(known.end(), rule.others.begin(), rule.others.end());
    std::vector<bool> refused(result.rows.size(), false);
    for (const GroupIdProblem& p : CheckGroupIdChanges(changes, known, rule.sharing)) {
        const SheetRowPlan& row = result.rows[rowOf[p.change]];
        result.problems.push_back({row.line, row.plan.mac, p.message});
        refused[rowOf[p.change]] = true;
    }
    std::vector<SheetRowPlan> kept;
    for (size_t k = 0; k < result.rows.size(); ++k)
        if (!refused[k]) kept.push_back(std::move(result.rows[k]));
    result.rows = std::move(kept);
}

}  // namespace

SheetImport PlanSheetImport(const Sheet& sheet, const std::vector<DeviceInfo>& tx, const std::vector<DeviceInfo>& rx,
                            const std::stop_token& stop, const SheetGroupRule& groups) {
    SheetImport result;
    result.problems = sheet.problems;
    for (const SheetRow& row : sheet.rows) {
        if (stop.stop_requested()) break;
        const DeviceInfo* now = FindScannedDevice(tx, rx, row.mac);
        if (!now) {
            result.problems.push_back({row.line, row.mac, "MAC " + row.mac + " was not found by the scan"});
            continue;
        }
        if (row.kind && *row.kind != KindOf(*now)) {
            result.problems.push_back({row.line, row.mac,
                                       std::string("the row says ") + (*row.kind == DirectFamily::Tx ? "tx" : "rx") +
                                           ", the device is a " +
                                           (KindOf(*now) == DirectFamily::Tx ? "transmitter" : "receiver")});
            continue;
        }
        std::optional<NetSettings> net;
        if (row.network()) {
            const NetReadResult read = ReadNetSettings(now->macAddress);
            if (!read.ok()) {
                result.problems.push_back({row.line, row.mac, "its IP settings could not be read"});
                continue;
            }
            net = read.settings;
        }
        result.rows.push_back({row.line, PlanSheetRow(row, *now, net)});
    }
    RefuseSharedGroups(tx, groups, result);
    std::stable_sort(result.problems.begin(), result.problems.end(),
                     [](const SheetProblem& a, const SheetProblem& b) { return a.line < b.line; });
    return result;
}

SheetImport PlanSheetImport(const Sheet& sheet, const std::vector<DeviceInfo>& tx, const std::vector<DeviceInfo>& rx,
                            const std::stop_token& stop) {
    return PlanSheetImport(sheet, tx, rx, stop, SheetGroupRule{});
}

bool ReadSheetFile(const std::string& path, bool network, Sheet& sheet, std::string& error) {
    std::string text;
    if (!ReadUserFile(path, kSheetFileLimit, "a device list", text, error)) return false;
    if (!ReadSheet(text, network, sheet, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

namespace {

// Mask, gateway and DHCP as the inventory's last settings read has them; blank when none.
void AddNetwork(const std::string& settings, SheetEntry& entry) {
    const auto j = nlohmann::ordered_json::parse(settings, nullptr, false);
    if (!j.is_object()) return;
    const auto text = [&](const char* key) -> std::string {
        const auto found = j.find(key);
        if (found == j.end()) return {};
        if (found->is_string()) return found->get<std::string>();
        if (found->is_boolean()) return found->get<bool>() ? "on" : "off";
        return {};
    };
    entry.mask = text("mask");
    entry.gateway = text("gateway");
    entry.dhcp = text("dhcp");
}

}  // namespace

SheetEntry SheetEntryOf(const DeviceRecord& d) {
    SheetEntry e;
    e.kind = d.last.kind == DeviceKind::Tx ? DirectFamily::Tx : DirectFamily::Rx;
    e.mac = d.last.mac;
    e.name = d.last.name;
    e.groupId = d.last.groupId;
    e.deviceId = d.last.deviceId;
    e.ip = d.last.ip;
    AddNetwork(d.settings, e);
    return e;
}
