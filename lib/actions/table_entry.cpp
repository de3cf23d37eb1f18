#include "actions/table_entry.h"

#include <cstring>

#include "commands/device_table.h"

std::optional<DeviceInfo> TableEntryOf(bool isTx, const MacBytes& mac) {
    for (const DeviceInfo& entry : CopyDeviceTable(isTx))
        if (std::memcmp(entry.macAddress, mac.data(), mac.size()) == 0) return entry;
    return std::nullopt;
}

DeviceOutcome NotInLastScan(const MacBytes& mac) {
    return {mac, OutcomeKind::NotSent, "not seen by the last scan", NotSentReason::NotInLastScan};
}
