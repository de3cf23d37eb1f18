// A device table as the mode store's lists hold it: the rows Update and a stored mode compare.
#pragma once
#include <vector>

#include "mode_store.h"
#include "protocol/device_info.h"

MemoryListView ListViewOf(const std::vector<DeviceInfo>& table);
