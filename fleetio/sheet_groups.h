// A spreadsheet import under the group id rule, with what the caller knows beyond the scan.
#pragma once
#include <stop_token>
#include <vector>

#include "jobs/group_check.h"
#include "site_steps.h"

// Who else holds a group id beyond the scanned transmitters (the inventory, offline ones too), and
// whether the caller lets two transmitters share one.
struct SheetGroupRule {
    std::vector<KnownTransmitter> others;  // after the scanned ones: the first entry of a MAC counts
    GroupSharing sharing = GroupSharing::Refused;
};

// PlanSheetImport, where a row that would give its transmitter a group id another transmitter has
// (scanned, known to groups or given by another row) is a problem of its row (CheckGroupIdChanges),
// unless groups forces it. PlanSheetImport itself applies the rule with the scanned ones alone.
SheetImport PlanSheetImport(const Sheet& sheet, const std::vector<DeviceInfo>& tx, const std::vector<DeviceInfo>& rx,
                            const std::stop_token& stop, const SheetGroupRule& groups);
