#include "jobs/group_check.h"

#include <algorithm>
#include <cstring>

#include "commands/device_table.h"
#include "jobs/routing_update.h"
#include "protocol/text_escape.h"

std::vector<KnownTransmitter> KnownTransmittersIn(const std::vector<DeviceInfo>& table, const DeviceLabelFn& label) {
    std::vector<KnownTransmitter> known;
    for (const DeviceInfo& entry : table) {
        if (entry.deviceType != kDeviceTypeTx) continue;
        KnownTransmitter k;
        std::memcpy(k.mac.data(), entry.macAddress, k.mac.size());
        k.groupId = entry.groupId;
        const std::string name = NameFieldText(entry.name, sizeof entry.name);
        k.label =
            label ? label(entry)
                  : (name.empty() ? std::string() : TerminalText(name) + " ") + "(" + MacText(entry.macAddress) + ")";
        known.push_back(std::move(k));
    }
    return known;
}

std::vector<KnownTransmitter> KnownTransmittersInTables(const DeviceLabelFn& label) {
    return KnownTransmittersIn(CopyDeviceTable(true), label);
}

std::vector<GroupIdProblem> CheckGroupIdChanges(const std::vector<GroupIdChange>& changes,
                                                const std::vector<KnownTransmitter>& known, GroupSharing sharing) {
    std::vector<GroupIdProblem> problems;
    if (sharing == GroupSharing::Forced) return problems;
    // Every transmitter once, with the group it would have after the changes.
    std::vector<KnownTransmitter> after;
    const auto find = [&](const std::array<uint8_t, 6>& mac) {
        return std::find_if(after.begin(), after.end(), [&](const KnownTransmitter& t) { return t.mac == mac; });
    };
    for (const KnownTransmitter& k : known)
        if (find(k.mac) == after.end()) after.push_back(k);
    std::vector<bool> unchanged(changes.size(), false);
    for (size_t i = 0; i < changes.size(); ++i) {
        const auto it = find(changes[i].mac);
        if (it == after.end()) {
            after.push_back({changes[i].mac, changes[i].groupId, "(" + MacText(changes[i].mac.data()) + ")"});
            continue;
        }
        unchanged[i] = it->groupId == changes[i].groupId;
        it->groupId = changes[i].groupId;
    }
    for (size_t i = 0; i < changes.size(); ++i) {
        if (unchanged[i]) continue;
        const auto other = std::find_if(after.begin(), after.end(), [&](const KnownTransmitter& t) {
            return t.groupId == changes[i].groupId && t.mac != changes[i].mac;
        });
        if (other == after.end()) continue;
        problems.push_back({i, "group: " + std::to_string(changes[i].groupId) + " is also the group of transmitter " +
                                   other->label + "; two transmitters may not share a group id"});
    }
    return problems;
}

std::optional<std::string> CheckGroupIdChange(const GroupIdChange& change, const std::vector<KnownTransmitter>& known,
                                              GroupSharing sharing) {
    const auto problems = CheckGroupIdChanges({change}, known, sharing);
    if (problems.empty()) return std::nullopt;
    return problems.front().message;
}
