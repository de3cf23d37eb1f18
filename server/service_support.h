// What the parts of DeviceService (device_*.cpp) share; no other caller.
#pragma once
#include <optional>
#include <string>

#include "answer.h"
#include "inventory_types.h"
#include "protocol/device_info.h"

// This device's entry in the last scan's table; nullopt when that scan did not see it.
std::optional<DeviceInfo> TableEntry(const DeviceRecord& record);
// 400 "usage: ...".
Answer Usage(const std::string& usage);
