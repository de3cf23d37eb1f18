// Renaming one device by its MAC: the one name rule (ParseDeviceName), then the MAC-addressed name
// command when the name differs from the last scan's entry, exactly as Update would send it.
// Qt-free; callers run it off their UI thread or network loop.
#pragma once
#include <string_view>

#include "actions/device_outcome.h"
#include "jobs/routing_update.h"  // RoutingSender, RoutingUpdateReport

struct RenameResult {
    DeviceOutcome outcome;
    RoutingUpdateReport report;  // what was sent, for the event log
};

// A name the rule refuses is NotSent (Rule, why "name: ..."), as is a MAC the tables lack
// (NotInLastScan); an unchanged name is Accepted with nothing sent. sender: empty sends through
// the library.
RenameResult RenameDevice(bool isTx, const MacBytes& mac, std::string_view name, const RoutingSender& sender = {});
