#include "router_slots.h"

#include <algorithm>
#include <unordered_map>

namespace {

std::optional<int> SlotOf(const std::vector<std::string>& macs, const std::string& mac) {
    const auto at = std::find(macs.begin(), macs.end(), mac);
    if (at == macs.end()) return std::nullopt;
    return static_cast<int>(at - macs.begin());
}

}  // namespace

bool AssignRouterSlots(RouterSlots& slots, const std::vector<RouterDevice>& devices) {
    std::vector<const RouterDevice*> fresh;
    for (const RouterDevice& device : devices)
        if (!SlotOf(device.isTx ? slots.inputs : slots.outputs, device.mac)) fresh.push_back(&device);
    std::sort(fresh.begin(), fresh.end(), [](const RouterDevice* a, const RouterDevice* b) {
        return a->number != b->number ? a->number < b->number : a->mac < b->mac;
    });
    for (const RouterDevice* device : fresh) {
        std::vector<std::string>& macs = device->isTx ? slots.inputs : slots.outputs;
        if (!SlotOf(macs, device->mac)) macs.push_back(device->mac);  // a MAC listed twice takes one slot
    }
    return !fresh.empty();
}

std::optional<int> InputSlot(const RouterSlots& slots, const std::string& mac) { return SlotOf(slots.inputs, mac); }
std::optional<int> OutputSlot(const RouterSlots& slots, const std::string& mac) { return SlotOf(slots.outputs, mac); }

RouterSnapshot RouterSnapshotOf(const RouterSlots& slots, const std::vector<RouterDevice>& devices,
                                std::vector<uint64_t> lockOwners) {
    std::unordered_map<std::string, const RouterDevice*> byMac;
    for (const RouterDevice& device : devices) byMac.emplace((device.isTx ? "t" : "r") + device.mac, &device);
    const auto label = [&](const std::string& key) -> std::string {
        const auto found = byMac.find(key);
        if (found == byMac.end()) return "(absent)";
        return found->second->online ? found->second->name : found->second->name + " (offline)";
    };
    RouterSnapshot snapshot;
    for (const std::string& mac : slots.inputs) snapshot.inputLabels.push_back(label("t" + mac));
    for (const std::string& mac : slots.outputs) {
        snapshot.outputLabels.push_back(label("r" + mac));
        const auto found = byMac.find("r" + mac);
        std::optional<int> route;
        if (found != byMac.end() && found->second->sourceMac) route = InputSlot(slots, *found->second->sourceMac);
        snapshot.routes.push_back(route);
    }
    lockOwners.resize(slots.outputs.size(), 0);
    snapshot.lockOwners = std::move(lockOwners);
    return snapshot;
}
