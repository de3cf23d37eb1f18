#include "jobs/settings_check.h"

std::optional<std::string> CheckSettingsChange(const DeviceSettingsRecord& have, const DeviceSettingsRecord& wanted,
                                               const std::vector<KnownAddress>& known,
                                               const std::vector<KnownTransmitter>& transmitters,
                                               GroupSharing sharing) {
    if (have.family == DirectFamily::Tx) {
        const auto& before = std::get<TxDeviceSettings>(have.values);
        const uint16_t after = std::get<TxDeviceSettings>(wanted.values).groupId;
        if (after != before.groupId)
            if (auto problem = CheckGroupIdChange({before.macAddress, after}, transmitters, sharing)) return problem;
    }
    return CheckSettingsChange(have, wanted, known);
}
