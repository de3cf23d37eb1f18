// After a device accepted a change made from a page (address, name, group id): its table entries
// follow, so the lists and later commands see the device as it is now and talk to its address.
#pragma once
#include <cstdint>
#include <functional>

#include "protocol/device_info.h"

// Applies change to every table entry with this MAC; false when no entry has it.
bool IptvNoteDeviceChange(const uint8_t mac[6], const std::function<void(DeviceInfo&)>& change);
// Writes address into every table entry with this MAC.
bool IptvNoteAddressChange(const uint8_t mac[6], const uint8_t address[4]);
