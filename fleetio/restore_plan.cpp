#include "restore_plan.h"

#include <algorithm>
#include <cstring>

#include "protocol/text_fields.h"

namespace {

constexpr const char* kNetworkKeys[] = {"ip", "mask", "gateway", "dhcp"};
// Owned by the identity step or never written.
constexpr const char* kNotSettingsKeys[] = {"name", "group", "mac"};

bool IsOneOf(const std::string& key, const auto& keys) {
    return std::any_of(std::begin(keys), std::end(keys), [&](const char* k) { return key == k; });
}

RoutingCommand Command(const std::string& mac, bool isTx, RoutingField field) {
    RoutingCommand c;
    c.isTx = isTx;
    c.field = field;
    const auto parsed = ParseMacText(mac);
    if (parsed) c.mac = *parsed;
    return c;
}

NetSettings NetOf(const DeviceSettingsRecord& record) {
    return std::visit([](const auto& s) { return NetSettings{s.ipSetup, s.dhcpMode}; }, record.values);
}

std::string NetValue(const NetSettings& net, const std::string& key) {
    if (key == "dhcp") return net.dhcpMode == 1 ? "on" : "off";
    const size_t offset = key == "ip" ? 0 : key == "mask" ? 4 : 8;
    return Ipv4Text(net.ipSetup.data() + offset);
}

const nlohmann::ordered_json* SourceValue(const BackupDevice& source, const std::string& key) {
    const auto found = source.settings.find(key);
    if (found == source.settings.end() || found->is_null()) return nullptr;
    return &*found;
}

// Once per read: several keys may rest on one (the address block).
void NoteUnread(const DeviceSetting& setting, RestorePlan& plan) {
    const std::string note = SettingFieldLabel(setting.field) + ": not read from the device; left alone";
    if (std::find(plan.notes.begin(), plan.notes.end(), note) == plan.notes.end()) plan.notes.push_back(note);
}

void PlanIdentity(const BackupDevice& source, const DeviceInfo& now, RestorePlan& plan) {
    const bool isTx = plan.kind == DirectFamily::Tx;
    const auto field = NameFieldFromText(source.name);
    const std::string nameNow = NameFieldText(now.name, sizeof now.name);
    const std::string nameWanted = NameFieldText(field.data(), field.size());
    if (nameNow != nameWanted) {
        RoutingCommand c = Command(plan.mac, isTx, RoutingField::Name);
        c.name = field;
        plan.identity.push_back(c);
        plan.changes.push_back({"name", nameNow, nameWanted, ChangeArea::Identity});
    }
    if (now.groupId != source.groupId) {
        RoutingCommand c = Command(plan.mac, isTx, RoutingField::GroupId);
        c.value = static_cast<uint16_t>(source.groupId);
        plan.identity.push_back(c);
        plan.changes.push_back(
            {"group", std::to_string(now.groupId), std::to_string(source.groupId), ChangeArea::Identity});
    }
    if (now.deviceId != source.deviceId) {
        RoutingCommand c = Command(plan.mac, isTx, RoutingField::DeviceId);
        c.value = static_cast<uint16_t>(source.deviceId);
        plan.identity.push_back(c);
        plan.changes.push_back(
            {"device-id", std::to_string(now.deviceId), std::to_string(source.deviceId), ChangeArea::Identity});
    }
}

void PlanSettings(const BackupDevice& source, const DeviceSettingsRecord& have, RestorePlan& plan) {
    std::vector<SettingChange> changes;
    for (const DeviceSetting* setting : SettingsOf(plan.kind)) {
        const std::string key = setting->key;
        if (!setting->writable() || IsOneOf(key, kNotSettingsKeys) || IsOneOf(key, kNetworkKeys)) continue;
        const nlohmann::ordered_json* value = SourceValue(source, key);
        if (!value) continue;
        std::string problem;
        const auto change = ParseSettingValue(*setting, SettingJsonText(*value), problem);
        if (!change) {
            plan.notes.push_back(key + ": " + problem + "; left alone");
            continue;
        }
        const auto before = have.value(*setting);
        if (!before) {
            NoteUnread(*setting, plan);
            continue;
        }
        DeviceSettingsRecord probe = WithChanges(have, {*change}).wanted;
        const auto after = probe.value(*setting);
        if (!after || *after == *before) continue;
        changes.push_back(*change);
        plan.changes.push_back({key, SettingValueText(*before), SettingValueText(*after), ChangeArea::Setting});
    }
    if (changes.empty()) return;
    plan.have = have;
    plan.wanted = WithChanges(have, changes).wanted;
}

void PlanNetwork(const BackupDevice& source, const DeviceSettingsRecord& have, const RestoreOptions& options,
                 RestorePlan& plan) {
    const NetSettings now = NetOf(have);
    NetSettings wanted = now;
    std::vector<FieldChange> changes;
    for (const char* key : kNetworkKeys) {
        const DeviceSetting* setting = FindSetting(plan.kind, key);
        const nlohmann::ordered_json* value = SourceValue(source, key);
        if (!setting || !value) continue;
        std::string problem;
        const auto change = ParseSettingValue(*setting, SettingJsonText(*value), problem);
        if (!change) {
            plan.notes.push_back(std::string(key) + ": " + problem + "; left alone");
            continue;
        }
        if (!have.wasRead(*setting)) {
            NoteUnread(*setting, plan);
            continue;
        }
        if (std::strcmp(key, "dhcp") == 0)
            wanted.dhcpMode = static_cast<int>(change->number);
        else
            std::copy(change->bytes.begin(), change->bytes.end(),
                      wanted.ipSetup.begin() + (std::strcmp(key, "ip") == 0     ? 0
                                                : std::strcmp(key, "mask") == 0 ? 4
                                                                                : 8));
        const std::string before = NetValue(now, key), after = NetValue(wanted, key);
        if (before != after) changes.push_back({key, before, after, ChangeArea::Network});
    }
    if (changes.empty()) return;
    if (!options.network) {
        for (const FieldChange& c : changes)
            plan.notes.push_back(FieldChangeText(c) + " (network settings left alone)");
        return;
    }
    plan.changes.insert(plan.changes.end(), changes.begin(), changes.end());
    plan.netNow = now;
    plan.netWanted = wanted;
}

}  // namespace

bool IsNetworkSetting(const std::string& key) { return IsOneOf(key, kNetworkKeys); }

RestorePlan PlanRestore(const BackupDevice& source, const DeviceInfo& now, const DeviceSettingsRecord& have,
                        const RestoreOptions& options) {
    RestorePlan plan;
    plan.mac = MacText(now.macAddress);
    plan.kind = now.deviceType == kDeviceTypeTx ? DirectFamily::Tx : DirectFamily::Rx;
    std::copy(std::begin(now.ipAddress), std::end(now.ipAddress), plan.ip.begin());
    PlanIdentity(source, now, plan);
    if (!source.readFailed.empty()) {
        plan.notes.push_back("the backup holds no settings of this device (" + source.readFailed + ")");
        return plan;
    }
    if (have.family != plan.kind || !have.answered()) {
        plan.notes.push_back("settings not read from the device: only name, group id and device id compared");
        return plan;
    }
    PlanSettings(source, have, plan);
    PlanNetwork(source, have, options, plan);
    return plan;
}

RestoreReport RunRestorePlan(const RestorePlan& plan, const RestoreHooks& hooks) {
    RestoreReport report;
    for (const RoutingCommand& command : plan.identity) {
        const bool ok = (hooks.sender ? hooks.sender(command) : SendRoutingCommand(command)) == 0;
        (ok ? report.sent : report.failed).push_back(RoutingCommandName(command));
        if (ok) report.acceptedIdentity.push_back(command);
    }
    if (plan.have && plan.wanted) {
        if (!report.failed.empty()) {
            report.notSent.push_back("settings");
        } else {
            const SettingsWriteReport write = WriteDeviceSettingsRecord(plan.ip.data(), *plan.have, *plan.wanted);
            report.sent.insert(report.sent.end(), write.sent.begin(), write.sent.end());
            if (!write.ok()) report.failed.push_back(write.failed);
            report.acceptedSettings = AcceptedSettingEdits(*plan.have, *plan.wanted, write);
        }
    }
    if (plan.netNow && plan.netWanted) {
        if (!report.failed.empty() || !report.notSent.empty()) {
            report.notSent.push_back("network settings");
        } else {
            const auto mac = ParseMacText(plan.mac);
            const NetUpdateReport net = RunNetUpdate(mac->data(), *plan.netNow, *plan.netWanted, hooks.sleep);
            for (const std::string& name : net.sent)
                if (std::find(net.failed.begin(), net.failed.end(), name + " failed") == net.failed.end())
                    report.sent.push_back(name);
                else
                    report.failed.push_back(name);
            report.net = net;
        }
    }
    return report;
}

std::string FieldChangeText(const FieldChange& change) {
    const bool quoted = change.key == "name";
    const auto show = [&](const std::string& v) { return quoted ? "\"" + v + "\"" : v; };
    return change.key + ": " + show(change.now) + " \u2192 " + show(change.wanted);
}
