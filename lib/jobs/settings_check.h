// Every rule a changed settings record must meet with the other devices known, whichever front end
// writes it (`corvane tx|rx set`, the control server's `config set`): the address block's
// (CheckSettingsChange) and a transmitter's group id (CheckGroupIdChange).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "jobs/group_check.h"
#include "jobs/setting_table.h"

// The key and why ("group: 2 is also the group of transmitter ..."), or nullopt.
std::optional<std::string> CheckSettingsChange(const DeviceSettingsRecord& have, const DeviceSettingsRecord& wanted,
                                               const std::vector<KnownAddress>& known,
                                               const std::vector<KnownTransmitter>& transmitters, GroupSharing sharing);
