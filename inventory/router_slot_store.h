// The router's slots in the inventory file: a MAC per input (transmitters) or output (receivers)
// index. Rows are only ever added, so an index keeps its device across restarts.
#pragma once
#include <string>
#include <vector>

#include "inventory.h"

// MACs by index.
std::vector<std::string> LoadRouterSlots(Inventory& inventory, DeviceKind kind);
// Adds the slots from index `stored` on (what LoadRouterSlots returned has `stored` entries); the
// ones already there are left as they are.
void AppendRouterSlots(Inventory& inventory, DeviceKind kind, const std::vector<std::string>& macs, size_t stored);
