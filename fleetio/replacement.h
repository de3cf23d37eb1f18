// A new unit taking over a dead one: where the old unit's identity and settings come from when no
// backup holds them, and when a replacement must not go ahead.
#pragma once
#include <string>

#include "backup_document.h"
#include "inventory_types.h"
#include "protocol/device_info.h"

// The old unit as the inventory remembers it: its identity and its last settings read (a "read
// failed" entry, so identity only, when it has none).
BackupDevice BackupDeviceOf(const DeviceRecord& record);

// Empty when the replacement may go ahead; else why not. oldNow/newNow: the scan's entries of the
// two MACs, nullptr when not found. An old unit still answering would leave two units with one
// identity: refused unless force.
std::string ReplacementRefusal(const BackupDevice& old, const DeviceInfo* oldNow, const DeviceInfo* newNow,
                               const std::string& newMac, bool force);
