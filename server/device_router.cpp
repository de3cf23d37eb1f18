// The router listener's side of the device service: its numbering, its routes and the receiver
// locks every front end shares.
#include "device_service.h"

#include "protocol/text_escape.h"
#include "router_slot_store.h"
#include "server_log.h"
#include "service_support.h"

namespace {

// The line protocol's locks are held by no router client: only `lock clear` (or a router client's
// F) lifts them.
constexpr const char* kLineProtocolHolder = "line-protocol";

}  // namespace

DeviceService::RouterView DeviceService::routerView() {
    RouterView view;
    const std::vector<DeviceRecord> devices = inventory_->devices();
    const auto sources = SourcesByGroup(devices);
    for (const DeviceRecord& d : devices) {
        RouterDevice device{d.last.mac, d.last.kind == DeviceKind::Tx, d.number, d.last.name, d.online, {}};
        if (!device.isTx)
            if (const auto found = sources.find(d.last.groupId); found != sources.end())
                device.sourceMac = found->second->last.mac;
        view.devices.push_back(std::move(device));
    }
    view.slots.inputs = LoadRouterSlots(*inventory_, DeviceKind::Tx);
    view.slots.outputs = LoadRouterSlots(*inventory_, DeviceKind::Rx);
    const size_t inputs = view.slots.inputs.size(), outputs = view.slots.outputs.size();
    if (AssignRouterSlots(view.slots, view.devices)) {
        try {
            AppendRouterSlots(*inventory_, DeviceKind::Tx, view.slots.inputs, inputs);
            AppendRouterSlots(*inventory_, DeviceKind::Rx, view.slots.outputs, outputs);
        } catch (const InventoryError& e) {
            ServerLog(std::string("router slots not recorded: ") + e.what());
        }
    }
    view.locks = LoadReceiverLocks(*inventory_);
    return view;
}

std::optional<int> DeviceService::routerIndex(const DeviceRecord& record, const RouterSlots& slots) const {
    return record.last.kind == DeviceKind::Tx ? InputSlot(slots, record.last.mac) : OutputSlot(slots, record.last.mac);
}

std::string DeviceService::lockRefusal(const DeviceRecord& rx, const std::string& holder) {
    const auto lock = LoadReceiverLock(*inventory_, rx.last.mac);
    if (!lock || (!holder.empty() && lock->holder == holder)) return {};
    return "locked by " + LineWord(lock->owner);
}

CommandStep DeviceService::routeAs(const std::string& holder,
                                   const std::vector<std::pair<std::string, std::string>>& rxTxMacs) {
    std::vector<RouteOrder> orders;
    std::vector<RouteFailure> refused;
    for (const auto& [rxMac, txMac] : rxTxMacs) {
        auto rx = inventory_->device(rxMac);
        auto tx = inventory_->device(txMac);
        if (!rx || !tx)
            refused.push_back({rxMac, txMac, kErrNotFound, "absent"});
        else
            orders.push_back({std::move(*tx), std::move(*rx)});
    }
    return routeSteps(std::move(orders), std::move(refused), true, holder);
}

void DeviceService::lockChanged(const DeviceRecord& rx, const std::optional<ReceiverLock>& lock) {
    const std::string ref = refOf(rx);
    Notice n;
    n.words = {"lock", ref, lock ? QuotedLineText(lock->owner) : "-"};
    n.data = {{"notify", "lock"}, {"ref", ref}, {"mac", rx.last.mac}, {"locked", lock.has_value()}};
    if (lock) n.data["owner"] = lock->owner;
    notify_(n);
}

std::string DeviceService::lockAs(const ReceiverLock& who, LockAction action) {
    const auto rx = inventory_->device(who.mac);
    if (!rx || rx->last.kind != DeviceKind::Rx) return "no receiver " + who.mac;
    try {
        const auto held = LoadReceiverLock(*inventory_, who.mac);
        if (action == LockAction::Take) {
            if (held && held->holder == who.holder) return {};
            ReceiverLock wanted = who;
            wanted.since = inventory_->now();
            const ReceiverLock now = TakeReceiverLock(*inventory_, wanted);
            if (now.holder != who.holder) return refOf(*rx) + " locked by " + LineWord(now.owner);
            lockChanged(*rx, now);
            return {};
        }
        if (!held) return {};
        if (action == LockAction::Release && held->holder != who.holder)
            return refOf(*rx) + " locked by " + LineWord(held->owner);
        if (ClearReceiverLock(*inventory_, who.mac)) lockChanged(*rx, std::nullopt);
        return {};
    } catch (const InventoryError& e) {
        return std::string("inventory: ") + e.what();
    }
}

Answer DeviceService::lock(const std::vector<std::string>& words) {
    const std::string usage = "lock set RX | lock clear RX | lock list";
    const std::string sub = words.size() > 1 ? words[1] : "";
    if (sub == "list" && words.size() == 2) {
        Answer a;
        a.data["locks"] = Json::array();
        for (const ReceiverLock& l : LoadReceiverLocks(*inventory_)) {
            const auto rx = inventory_->device(l.mac);
            const std::string ref = rx ? refOf(*rx) : l.mac;
            a.lines.push_back(ref + " " + QuotedLineText(l.owner));
            a.data["locks"].push_back({{"ref", ref}, {"mac", l.mac}, {"owner", l.owner}, {"since", l.since}});
        }
        a.message = std::to_string(a.lines.size()) + " locked";
        return a;
    }
    if (words.size() != 3 || (sub != "set" && sub != "clear")) return Usage(usage);
    const Resolved r = resolve(words[2]);
    if (!r.record) return Answer::Fail(r.error, r.why);
    if (r.record->last.kind != DeviceKind::Rx)
        return Answer::Fail(kErrBadCommand, LineWord(words[2]) + " is not a receiver");
    const ReceiverLock who{r.record->last.mac, kLineProtocolHolder, actor_.empty() ? "line protocol" : actor_, 0};
    // The line protocol is trusted as an administrator's: its clear lifts anyone's lock.
    const std::string why = lockAs(who, sub == "set" ? LockAction::Take : LockAction::Force);
    if (!why.empty()) return Answer::Fail(why.starts_with("inventory") ? kErrInternal : kErrLocked, why);
    return {};
}
