// The last scan's entry for a MAC: where a MAC-addressed action finds the device's kind-specific
// address and current values.
#pragma once
#include <optional>

#include "actions/device_outcome.h"
#include "protocol/device_info.h"

std::optional<DeviceInfo> TableEntryOf(bool isTx, const MacBytes& mac);

// The NotSent outcome of an action whose device the last scan did not see.
DeviceOutcome NotInLastScan(const MacBytes& mac);
