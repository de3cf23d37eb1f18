#include "presence.h"

#include <string>
#include <unordered_map>

namespace {

// A long-gone device's miss count stays bounded in the file.
constexpr int kMissedScansCap = 1000000;

EventRecord Event(TimeMs now, const std::string& mac, EventKind kind, std::string oldValue, std::string newValue,
                  Origin origin) {
    EventRecord e;
    e.time = now;
    e.mac = mac;
    e.kind = kind;
    e.oldValue = std::move(oldValue);
    e.newValue = std::move(newValue);
    e.origin = origin;
    return e;
}

}  // namespace

ScanPlan PlanScan(const std::vector<DeviceRecord>& known, const std::vector<SeenDevice>& seen, ScanCoverage coverage,
                  int offlineAfter, Origin scanner, TimeMs now) {
    ScanPlan plan;
    plan.changed.reserve(known.size());
    // Untouched capacity costs nothing; growing by copies costs a first scan of thousands a third of its time.
    plan.added.reserve(seen.size());
    plan.events.reserve(seen.size());
    std::unordered_map<std::string, size_t> lastReport;  // MAC -> index in seen
    for (size_t i = 0; i < seen.size(); ++i) lastReport[seen[i].mac] = i;

    std::unordered_map<std::string, const DeviceRecord*> byMac;
    for (const DeviceRecord& d : known) byMac[d.last.mac] = &d;

    for (size_t i = 0; i < seen.size(); ++i) {
        const SeenDevice& s = seen[i];
        if (lastReport[s.mac] != i) continue;
        const auto found = byMac.find(s.mac);
        if (found == byMac.end()) {
            DeviceRecord d;
            d.last = s;
            d.firstSeen = now;
            d.lastSeen = now;
            d.online = true;
            plan.added.push_back(std::move(d));
            plan.events.push_back(Event(now, s.mac, EventKind::SeenFirst, {}, s.ip, scanner));
            continue;
        }
        const DeviceRecord& before = *found->second;
        DeviceRecord after = before;
        after.last = s;
        after.lastSeen = now;
        after.missedScans = 0;
        after.online = true;
        if (!before.online) plan.events.push_back(Event(now, s.mac, EventKind::Online, {}, s.ip, scanner));
        std::optional<AddressChange> moved;
        if (before.last.ip != s.ip) {
            plan.events.push_back(Event(now, s.mac, EventKind::AddressChanged, before.last.ip, s.ip, Origin::Scan));
            moved = AddressChange{before.last.ip, s.ip, now};
        }
        if (before.last.name != s.name)
            plan.events.push_back(Event(now, s.mac, EventKind::Renamed, before.last.name, s.name, Origin::Scan));
        if (before.last.groupId != s.groupId)
            plan.events.push_back(Event(now, s.mac, EventKind::Routed, std::to_string(before.last.groupId),
                                        std::to_string(s.groupId), Origin::Scan));
        if (before.last.deviceId != s.deviceId)
            plan.events.push_back(Event(now, s.mac, EventKind::DeviceIdChanged, std::to_string(before.last.deviceId),
                                        std::to_string(s.deviceId), Origin::Scan));
        const bool fieldsChanged = !(before.last == s);
        plan.changed.push_back({std::move(after), fieldsChanged, std::move(moved)});
    }

    for (const DeviceRecord& d : known) {
        if (lastReport.count(d.last.mac)) continue;
        const bool covered = d.last.kind == DeviceKind::Tx ? coverage.tx : coverage.rx;
        if (!covered) continue;
        DeviceRecord after = d;
        if (after.missedScans < kMissedScansCap) ++after.missedScans;
        if (d.online && after.missedScans >= offlineAfter) {
            after.online = false;
            plan.events.push_back(Event(now, d.last.mac, EventKind::Offline, d.last.ip, {}, scanner));
        }
        if (after.missedScans == d.missedScans && after.online == d.online) continue;
        plan.changed.push_back({std::move(after), false, std::nullopt});
    }
    return plan;
}
