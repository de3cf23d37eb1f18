// A device's settings before and after a firmware upgrade: what the upgrade changed, and writing
// back what it reset. Reads and writes go through device_settings, in the setup page's order.
#pragma once
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "commands/direct_command.h"
#include "jobs/device_settings.h"

struct UpgradeSettingsSnapshot {
    std::variant<TxDeviceSettings, RxDeviceSettings> values;
    std::vector<std::string> failed;  // fields whose read failed
    bool answered = false;            // some read got an answer

    bool complete() const { return answered && failed.empty(); }
    // The version of the image kind's firmware: the encoder's for encoder images.
    std::string firmwareVersion(bool encoder = false) const;
};

UpgradeSettingsSnapshot ReadUpgradeSettings(DirectFamily family, const uint8_t target[4]);

struct SettingDifference {
    std::string field;  // the settings table's key ("group")
    std::string before;
    std::string after;
};
// Every setting of the settings table a user can change that differs, in the table's order, values
// as `show` prints them; firmware versions are not settings. Settings either read missed are left out.
std::vector<SettingDifference> SettingDifferences(const UpgradeSettingsSnapshot& before,
                                                  const UpgradeSettingsSnapshot& after);
// Writes before's values where after differs, in the page's order, stopping at the first failure.
SettingsWriteReport RestoreUpgradeSettings(const uint8_t target[4], const UpgradeSettingsSnapshot& before,
                                           const UpgradeSettingsSnapshot& after);
