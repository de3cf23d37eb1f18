// Discovery as the scan page runs it, and the two tables it fills.
#pragma once
#include <CLI/CLI.hpp>
#include <vector>

#include "context.h"
#include "protocol/device_info.h"

struct ScanTables {
    std::vector<DeviceInfo> tx;
    std::vector<DeviceInfo> rx;
};

// deviceType 1 TX, 0 RX, anything else both. Needs a DeviceSession. What it saw goes into the
// inventory.
ScanTables ScanDevices(CliContext& context, int deviceType, int seconds);
// --time SECONDS, default 3.
void AddScanTimeOption(CLI::App& app, int& seconds);
