// Routing receivers to a transmitter's group: the device is the truth for a route, so each one is
// sent whatever the last scan's tables say (a receiver changed behind our back is put right). Only
// Update and a preset recall compare rows with the tables first (RunRoutingUpdate). Qt-free; callers
// run it off their UI thread or network loop.
#pragma once
#include <cstdint>
#include <vector>

#include "actions/device_outcome.h"
#include "jobs/routing_update.h"  // RoutingSender, RoutingUpdateReport

struct ReceiverRoute {
    MacBytes rx{};
    uint16_t groupId = 0;  // the transmitter's
};

// One MAC-addressed group id command per route, in order; an accepted one is written into the
// receiver's entry of the device table, so a later Update compares with what the device has.
// sender: empty sends through the library.
// locked: a receiver it names is NotSent (Locked) and nothing goes to it.
std::vector<DeviceOutcome> RouteReceivers(const std::vector<ReceiverRoute>& routes, const RoutingSender& sender = {},
                                          const ReceiverLockCheck& locked = {});

// The commands the routes were and whether each was taken, as the event log records a routing run;
// routes not sent are left out.
RoutingUpdateReport RouteReport(const std::vector<ReceiverRoute>& routes, const std::vector<DeviceOutcome>& outcomes);
