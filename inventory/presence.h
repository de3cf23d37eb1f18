// What one scan changes in the inventory: pure, so the presence rule is tested without a file.
#pragma once
#include <vector>

#include "inventory_types.h"

// Which kinds the scan asked for: a device of a kind it did not ask for was not missed.
struct ScanCoverage {
    bool tx = true;
    bool rx = true;
};

// A known device after the scan.
struct DeviceChange {
    DeviceRecord after;
    bool fieldsChanged = false;          // more than presence: name, address, ids, port or status
    std::optional<AddressChange> moved;  // to append to its address history
};

struct ScanPlan {
    std::vector<DeviceRecord> added;    // new MACs; number 0 until the file assigns one
    std::vector<DeviceChange> changed;  // known devices the scan saw or, of a kind it asked for, missed
    std::vector<EventRecord> events;    // in the order they happened; id 0
};

// known: every device in the inventory. A seen device that is new gets `seen-first`; one that was
// offline gets `online`; a new address, name, group id or device id that no Corvane command
// recorded is a change by someone else (origin scan). A known device of a covered kind that the
// scan missed goes offline on its offlineAfter-th consecutive miss. Presence events carry the
// scanner's origin. A MAC seen twice in one scan counts once (the last report).
ScanPlan PlanScan(const std::vector<DeviceRecord>& known, const std::vector<SeenDevice>& seen, ScanCoverage coverage,
                  int offlineAfter, Origin scanner, TimeMs now);
