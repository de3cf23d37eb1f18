// The inventory's devices as the address check knows them: a device that is offline now still owns
// its address, and a new one must not take it.
#pragma once
#include <vector>

#include "inventory_types.h"
#include "jobs/address_check.h"

std::vector<KnownAddress> KnownAddressesOf(const std::vector<DeviceRecord>& devices);
