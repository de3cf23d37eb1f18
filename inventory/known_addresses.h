// The inventory's devices as the address and group checks know them: a device that is offline now
// still owns its address and its group id, and a new one must not take them.
#pragma once
#include <vector>

#include "inventory_types.h"
#include "jobs/address_check.h"
#include "jobs/group_check.h"

std::vector<KnownAddress> KnownAddressesOf(const std::vector<DeviceRecord>& devices);
std::vector<KnownTransmitter> KnownTransmittersOf(const std::vector<DeviceRecord>& devices);
