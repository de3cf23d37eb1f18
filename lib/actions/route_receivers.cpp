#include "actions/route_receivers.h"

#include <cstring>

#include "commands/device_table.h"

namespace {

RoutingCommand CommandOf(const ReceiverRoute& route) {
    RoutingCommand c;
    c.isTx = false;
    c.field = RoutingField::GroupId;
    c.mac = route.rx;
    c.value = route.groupId;
    return c;
}

void KeepTableEntry(const ReceiverRoute& route) {
    const std::vector<DeviceInfo> table = CopyDeviceTable(false);
    for (size_t k = 0; k < table.size(); ++k) {
        if (std::memcmp(table[k].macAddress, route.rx.data(), route.rx.size()) != 0) continue;
        DeviceInfo entry = table[k];
        entry.groupId = route.groupId;
        IptvUpdateDeviceInfo(0, static_cast<int>(k), &entry);
    }
}

}  // namespace

std::vector<DeviceOutcome> RouteReceivers(const std::vector<ReceiverRoute>& routes, const RoutingSender& sender,
                                          const ReceiverLockCheck& locked) {
    std::vector<DeviceOutcome> outcomes;
    outcomes.reserve(routes.size());
    for (const ReceiverRoute& route : routes) {
        if (auto why = locked ? locked(route.rx) : std::nullopt) {
            outcomes.push_back({route.rx, OutcomeKind::NotSent, std::move(*why), NotSentReason::Locked});
            continue;
        }
        const RoutingCommand command = CommandOf(route);
        const bool ok = (sender ? sender(command) : SendRoutingCommand(command)) == 0;
        // The MAC-addressed set commands tell no refusal from silence: a failure is no answer.
        outcomes.push_back({route.rx, ok ? OutcomeKind::Accepted : OutcomeKind::NoAnswer, {}});
        if (ok) KeepTableEntry(route);
    }
    return outcomes;
}

RoutingUpdateReport RouteReport(const std::vector<ReceiverRoute>& routes, const std::vector<DeviceOutcome>& outcomes) {
    RoutingUpdateReport report;
    for (size_t k = 0; k < routes.size() && k < outcomes.size(); ++k) {
        if (outcomes[k].kind == OutcomeKind::NotSent) continue;
        const bool ok = outcomes[k].accepted();
        report.results.push_back({CommandOf(routes[k]), ok});
        ++report.sent;
        if (!ok) ++report.failed;
    }
    return report;
}
