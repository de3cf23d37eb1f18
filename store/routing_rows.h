// The rows Update and a stored mode compare, read from any device list: device id, name, group id
// and MAC in the first four columns.
#pragma once
#include <vector>

#include "jobs/routing_update.h"
#include "mode_store.h"

// A list with fewer than four columns has no rows to compare.
std::vector<RoutingRow> RoutingRowsOf(const ModeListView& view);
