// A settings read as the inventory keeps it: the settings table's keys with their values as show
// prints them (a key whose read failed is null), and the firmware versions among them. One rule for
// the CLI's show and the window's setup pages.
#pragma once
#include <nlohmann/json.hpp>
#include <string>

#include "jobs/setting_table.h"

nlohmann::ordered_json SettingsJson(const DeviceSettingsRecord& record);

struct SettingsRead {
    std::string json;  // SettingsJson as text
    std::string firmware, encoderFirmware;
};
SettingsRead SettingsReadOf(const DeviceSettingsRecord& record);
