// The inventory's event log as notices, and what the server records there.
#include "device_service.h"

#include <algorithm>

#include "fleet_recorder.h"
#include "jobs/routing_update.h"
#include "protocol/text_escape.h"
#include "server_log.h"
#include "service_support.h"

int64_t DeviceService::newestEventId() {
    const std::vector<EventRecord> newest = inventory_->events({}, 1);
    return newest.empty() ? 0 : newest.back().id;
}

void DeviceService::pollEvents() {
    std::vector<EventRecord> events;
    EventFilter after;
    after.afterId = lastEventId_;
    try {
        events = inventory_->events(after);
        if (!events.empty()) lastEventId_ = events.back().id;
        noticesOf(events, notify_);
    } catch (const InventoryError& e) {
        ServerLog(std::string("cannot read events: ") + e.what());
    }
}

Replay DeviceService::replay(int64_t seq, size_t limit) {
    Replay replay;
    EventFilter after;
    after.afterId = seq;
    // The newest limit + 1: one more than the limit means some are missing.
    const std::vector<EventRecord> events = inventory_->events(after, limit + 1);
    replay.seq = events.empty() ? std::max(seq, newestEventId()) : events.back().id;
    if (events.size() > limit) {
        replay.tooMany = true;
        return replay;
    }
    noticesOf(events, [&replay](const Notice& n) { replay.notices.push_back(n); });
    return replay;
}

void DeviceService::noticesOf(const std::vector<EventRecord>& events, const std::function<void(const Notice&)>& out) {
    for (const EventRecord& e : events) {
        const auto record = inventory_->device(e.mac);
        const std::string ref = record ? refOf(*record) : e.mac;
        Notice n;
        switch (e.kind) {
            case EventKind::SeenFirst:
            case EventKind::Online:
            case EventKind::Offline: {
                const std::string sign = e.kind == EventKind::Offline ? "-" : "+";
                n.words = {"endpoint", sign, ref};
                n.data = {{"notify", "endpoint"}, {"online", sign == "+"}, {"ref", ref}, {"mac", e.mac}};
                break;
            }
            case EventKind::Renamed:
                n.words = {"name", ref, QuotedLineText(e.newValue)};
                n.data = {{"notify", "name"}, {"ref", ref}, {"mac", e.mac}, {"name", e.newValue}};
                break;
            case EventKind::Routed: {
                if (!record) continue;
                if (record->last.kind == DeviceKind::Tx) {
                    transmitterRegrouped(e, ref, out);
                    continue;
                }
                const int group = DecimalTextLow16(e.newValue);
                const std::string tx = txRefForGroup(group);
                n.words = {"route", ref, tx};
                n.data = {{"notify", "route"}, {"rx", ref}, {"tx", tx}, {"groupId", group}, {"mac", e.mac}};
                break;
            }
            case EventKind::AddressChanged:
            case EventKind::DeviceIdChanged: {
                const std::string key = e.kind == EventKind::AddressChanged ? "ip" : "device-id";
                n.words = {"config", ref, key, LineWord(e.newValue)};
                n.data = {{"notify", "config"}, {"ref", ref}, {"key", key}, {"value", e.newValue}, {"mac", e.mac}};
                break;
            }
            case EventKind::SettingChanged: {
                const auto equals = e.newValue.find('=');
                if (equals == std::string::npos) continue;
                const std::string key = e.newValue.substr(0, equals), value = e.newValue.substr(equals + 1);
                n.words = {"config", ref, LineWord(key), key == "name" ? QuotedLineText(value) : LineWord(value)};
                n.data = {{"notify", "config"}, {"ref", ref}, {"key", key}, {"value", value}};
                break;
            }
            case EventKind::Upgraded:
            case EventKind::UpgradeFailed: {
                // The log holds outcomes only: how far a failed upgrade got is not known.
                const bool done = e.kind == EventKind::Upgraded;
                const std::string state = done ? "done" : "failed";
                n.words = {"fw", ref, state, done ? "100" : "-"};
                n.data = {{"notify", "fw"}, {"ref", ref},         {"mac", e.mac},
                          {"state", state}, {"percent", nullptr}, {"detail", e.newValue}};
                if (done) n.data["percent"] = 100;
                break;
            }
            default: continue;
        }
        n.data["origin"] = OriginName(e.origin);
        n.data["seq"] = e.id;
        n.seq = e.id;
        out(n);
    }
}

// A transmitter's group is its receivers' source: those of the old group lost it (to none or another
// transmitter), those of the new one now show it. The transmitter's own change comes first.
void DeviceService::transmitterRegrouped(const EventRecord& e, const std::string& ref,
                                         const std::function<void(const Notice&)>& out) {
    int part = 0;
    const auto stamp = [&](Notice& n) {
        n.data["origin"] = OriginName(e.origin);
        n.data["seq"] = e.id;
        n.seq = e.id;
        n.part = part++;
        out(n);
    };
    Notice own;
    own.words = {"config", ref, "group", LineWord(e.newValue)};
    own.data = {{"notify", "config"}, {"ref", ref}, {"key", "group"}, {"value", e.newValue}, {"mac", e.mac}};
    stamp(own);
    const int before = e.oldValue.empty() ? -1 : DecimalTextLow16(e.oldValue);
    const int after = DecimalTextLow16(e.newValue);
    DeviceFilter rx;
    rx.kind = DeviceKind::Rx;
    const auto txRefOf = txRefsByGroup();
    for (const DeviceRecord& d : inventory_->devices(rx)) {
        if (d.last.groupId != before && d.last.groupId != after) continue;
        const std::string rxRef = refOf(d), tx = txRefOf(d.last.groupId);
        Notice n;
        n.words = {"route", rxRef, tx};
        n.data = {{"notify", "route"},         {"rx", rxRef},       {"tx", tx},
                  {"groupId", d.last.groupId}, {"mac", d.last.mac}, {"cause", ref}};
        stamp(n);
    }
}

void DeviceService::recordRouting(const RoutingUpdateReport& report) {
    std::vector<EventRecord> events = RoutingEvents(report, Origin::Server);
    if (events.empty()) return;
    try {
        inventory_->recordEvents(std::move(events));
    } catch (const InventoryError& e) {
        ServerLog(std::string("not recorded: ") + e.what());
    }
}
