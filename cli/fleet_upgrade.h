// `corvane upgrade FILE --image KIND (IP… | --all-rx | --all-tx | --from-file LIST)`: many devices in
// one run (jobs/fleet_upgrade), their results in the inventory.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "context.h"

struct FleetUpgradeRequest {
    std::string file;
    std::vector<uint8_t> image;
    std::string imageKind;  // rx, tx, encoder
    std::vector<std::string> addresses;
    bool allRx = false, allTx = false;
    std::string listFile;
    int scanSeconds = 3;
    int maxFailures = 1;
    bool restoreSettings = false;
    bool dryRun = false;
};

// The addresses of a list file: one IPv4 address a line; blank lines and text after '#' are ignored.
// CommandFailure when it cannot be read or a line is not an address (naming the line).
std::vector<std::string> ReadAddressList(const std::string& path);

int RunFleetUpgradeCommand(CliContext& context, const FleetUpgradeRequest& request);
