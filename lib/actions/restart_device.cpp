#include "actions/restart_device.h"

#include "actions/table_entry.h"

DeviceOutcome RestartDevice(bool isTx, const MacBytes& mac, RestartKind kind) {
    const std::optional<DeviceInfo> entry = TableEntryOf(isTx, mac);
    if (!entry) return NotInLastScan(mac);
    const DirectFamily family = isTx ? DirectFamily::Tx : DirectFamily::Rx;
    const bool accepted = RunRestart(family, kind, entry->ipAddress).accepted;
    return {mac, accepted ? OutcomeKind::Accepted : OutcomeKind::NoAnswer, {}};
}
