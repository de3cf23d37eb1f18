// References: tx:N, rx:N, a MAC or a name, to a device of the inventory; a group to its transmitter.
#include "device_service.h"

#include <algorithm>

#include "commands/device_table.h"
#include "jobs/routing_update.h"
#include "protocol/text_escape.h"
#include "protocol/text_fields.h"
#include "service_support.h"

namespace {

// Any spelling the one MAC rule takes, as the inventory writes it.
std::optional<std::string> MacFromText(const std::string& text) {
    const auto mac = ParseMacText(text);
    if (!mac) return std::nullopt;
    return MacText(mac->data());
}

// tx:N / rx:N.
std::optional<std::pair<DeviceKind, int64_t>> NumberedRef(const std::string& ref) {
    if (!ref.starts_with("tx:") && !ref.starts_with("rx:")) return std::nullopt;
    const std::string digits = ref.substr(3);
    if (digits.empty() || digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::pair{ref[0] == 't' ? DeviceKind::Tx : DeviceKind::Rx, std::stoll(digits)};
}

}  // namespace

std::optional<DeviceInfo> TableEntry(const DeviceRecord& record) {
    for (const DeviceInfo& e : CopyDeviceTable(record.last.kind == DeviceKind::Tx))
        if (MacText(e.macAddress) == record.last.mac) return e;
    return std::nullopt;
}

std::string DeviceRef(const DeviceRecord& record) {
    return std::string(DeviceKindName(record.last.kind)) + ":" + std::to_string(record.number);
}

bool ReferenceIsName(const std::string& ref) { return !NumberedRef(ref) && !MacFromText(ref); }

DeviceService::Resolved DeviceService::resolve(const std::string& ref) {
    if (const auto numbered = NumberedRef(ref)) {
        DeviceFilter filter;
        filter.kind = numbered->first;
        for (DeviceRecord& d : inventory_->devices(filter))
            if (d.number == numbered->second) return {std::move(d), 0, {}};
        return {std::nullopt, kErrNotFound, "no device " + ref};
    }
    if (const auto mac = MacFromText(ref)) {
        if (auto d = inventory_->device(*mac)) return {std::move(d), 0, {}};
        return {std::nullopt, kErrNotFound, "no device with MAC " + *mac};
    }
    std::optional<DeviceRecord> found;
    for (DeviceRecord& d : inventory_->devices()) {
        if (d.last.name != ref) continue;
        if (found)
            return {std::nullopt, kErrAmbiguous,
                    "more than one device is named " + QuotedLineText(ref) + ": use tx:N, rx:N or the MAC"};
        found = std::move(d);
    }
    if (!found) return {std::nullopt, kErrNotFound, "no device named " + QuotedLineText(ref)};
    return {std::move(found), 0, {}};
}

std::unordered_map<int, const DeviceRecord*> SourcesByGroup(const std::vector<DeviceRecord>& devices) {
    std::unordered_map<int, const DeviceRecord*> sources;
    for (const DeviceRecord& d : devices) {
        if (d.last.kind != DeviceKind::Tx) continue;
        const auto [it, added] = sources.try_emplace(d.last.groupId, &d);
        if (!added && d.online && !it->second->online) it->second = &d;
    }
    return sources;
}

std::optional<DeviceRecord> DeviceService::txForGroup(int group) {
    DeviceFilter filter;
    filter.kind = DeviceKind::Tx;
    const std::vector<DeviceRecord> txs = inventory_->devices(filter);
    const auto sources = SourcesByGroup(txs);
    const auto found = sources.find(group);
    if (found == sources.end()) return std::nullopt;
    return *found->second;
}

std::string DeviceService::txRefForGroup(int group) {
    const auto tx = txForGroup(group);
    return tx ? refOf(*tx) : "none";
}

std::function<std::string(int)> DeviceService::txRefsByGroup() {
    DeviceFilter filter;
    filter.kind = DeviceKind::Tx;
    const std::vector<DeviceRecord> txs = inventory_->devices(filter);
    std::unordered_map<int, std::string> refs;
    for (const auto& [group, tx] : SourcesByGroup(txs)) refs.emplace(group, refOf(*tx));
    return [refs = std::move(refs)](int group) {
        const auto found = refs.find(group);
        return found == refs.end() ? std::string("none") : found->second;
    };
}

std::vector<DeviceRecord> DeviceService::devices() { return inventory_->devices(); }

std::optional<DeviceRecord> DeviceService::device(const std::string& mac) { return inventory_->device(mac); }
