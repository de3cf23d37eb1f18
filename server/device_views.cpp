// What the inventory and the mode store say, as answers: device lists, routes, status.
#include "device_service.h"

#include <filesystem>

#include "mode_store.h"
#include "protocol/text_escape.h"
#include "router_slot_store.h"
#include "service_support.h"

Json DeviceService::deviceState(const DeviceRecord& d) const {
    return {{"number", d.number},      {"ref", refOf(d)},
            {"mac", d.last.mac},       {"kind", DeviceKindName(d.last.kind)},
            {"name", d.last.name},     {"ip", d.last.ip},
            {"group", d.last.groupId}, {"id", d.last.deviceId},
            {"online", d.online},      {"lastSeen", d.lastSeen},
            {"firmware", d.firmware}};
}

Json DeviceService::deviceJson(const DeviceRecord& d, const RouterSlots& slots) const {
    const std::optional<int> index = routerIndex(d, slots);
    return {{"ref", refOf(d)},
            {"mac", d.last.mac},
            {"kind", DeviceKindName(d.last.kind)},
            {"name", d.last.name},
            {"ip", d.last.ip},
            {"groupId", d.last.groupId},
            {"deviceId", d.last.deviceId},
            {"online", d.online},
            {"firmware", d.firmware},
            {"lastSeen", d.lastSeen},
            {"router", index ? Json(*index) : Json(nullptr)}};
}

std::string DeviceService::deviceLine(const DeviceRecord& d, const RouterSlots& slots) const {
    const std::optional<int> index = routerIndex(d, slots);
    return refOf(d) + " " + d.last.mac + " " + (d.online ? "online" : "offline") + " " + d.last.ip +
           " group=" + std::to_string(d.last.groupId) + " id=" + std::to_string(d.last.deviceId) +
           " router=" + (index ? std::to_string(*index) : "-") + " " + QuotedLineText(d.last.name);
}

RouterSlots DeviceService::routerSlots() {
    RouterSlots slots;
    slots.inputs = LoadRouterSlots(*inventory_, DeviceKind::Tx);
    slots.outputs = LoadRouterSlots(*inventory_, DeviceKind::Rx);
    return slots;
}

Answer DeviceService::deviceList(const std::vector<std::string>& words) {
    DeviceFilter filter;
    for (size_t k = 2; k < words.size(); ++k) {
        if (words[k] == "tx")
            filter.kind = DeviceKind::Tx;
        else if (words[k] == "rx")
            filter.kind = DeviceKind::Rx;
        else if (words[k] == "online")
            filter.online = true;
        else if (words[k] == "offline")
            filter.online = false;
        else
            return Usage("device list [tx|rx] [online|offline]");
    }
    Answer a;
    a.data["devices"] = Json::array();
    const RouterSlots slots = routerSlots();
    for (const DeviceRecord& d : inventory_->devices(filter)) {
        a.lines.push_back(deviceLine(d, slots));
        a.data["devices"].push_back(deviceJson(d, slots));
    }
    a.message = std::to_string(a.lines.size()) + " devices";
    return a;
}

Answer DeviceService::deviceGet(const std::vector<std::string>& words) {
    if (words.size() != 3) return Usage("device get REF");
    const Resolved r = resolve(words[2]);
    if (!r.record) return Answer::Fail(r.error, r.why);
    Answer a;
    const RouterSlots slots = routerSlots();
    a.lines.push_back(deviceLine(*r.record, slots));
    a.data["device"] = deviceJson(*r.record, slots);
    return a;
}

Answer DeviceService::matrixGet(const std::vector<std::string>& words) {
    std::vector<DeviceRecord> rxs;
    if (words.size() == 2) {
        DeviceFilter filter;
        filter.kind = DeviceKind::Rx;
        rxs = inventory_->devices(filter);
    }
    for (size_t k = 2; k < words.size(); ++k) {
        Resolved r = resolve(words[k]);
        if (!r.record) return Answer::Fail(r.error, r.why);
        if (r.record->last.kind != DeviceKind::Rx)
            return Answer::Fail(kErrBadCommand, LineWord(words[k]) + " is not a receiver");
        rxs.push_back(std::move(*r.record));
    }
    Answer a;
    a.data["routes"] = Json::array();
    const auto txRefOf = txRefsByGroup();
    for (const DeviceRecord& rx : rxs) {
        const std::string tx = txRefOf(rx.last.groupId);
        a.lines.push_back(refOf(rx) + " " + tx);
        a.data["routes"].push_back({{"rx", refOf(rx)}, {"tx", tx}, {"groupId", rx.last.groupId}});
    }
    return a;
}

Answer DeviceService::status() {
    Answer a;
    // Read first: what follows reflects at least every event up to it, so a client that goes on
    // with "notify since" misses nothing (it may see a change it already has).
    const int64_t seq = newestEventId();
    a.message = "seq " + std::to_string(seq);
    a.data["seq"] = seq;
    a.data["devices"] = Json::array();
    a.data["routes"] = Json::array();
    const RouterSlots slots = routerSlots();
    for (const DeviceRecord& d : inventory_->devices()) {
        a.lines.push_back("device " + deviceLine(d, slots));
        a.data["devices"].push_back(deviceJson(d, slots));
    }
    DeviceFilter rx;
    rx.kind = DeviceKind::Rx;
    const auto txRefOf = txRefsByGroup();
    for (const DeviceRecord& d : inventory_->devices(rx)) {
        const std::string tx = txRefOf(d.last.groupId);
        a.lines.push_back("route " + refOf(d) + " " + tx);
        a.data["routes"].push_back({{"rx", refOf(d)}, {"tx", tx}, {"groupId", d.last.groupId}});
    }
    const std::vector<std::string> names = presetNames().value_or(std::vector<std::string>{});
    for (const auto& n : names) a.lines.push_back("preset " + QuotedLineText(n));
    a.data["presets"] = names;
    return a;
}

std::optional<std::vector<std::string>> DeviceService::presetNames() const {
    std::vector<std::string> names;
    const ModeStore store(settings_.modeStorePath);
    if (std::filesystem::exists(store.path()) && store.readXmlModeNames(names) != StoreStatus::Ok) return std::nullopt;
    return names;
}
