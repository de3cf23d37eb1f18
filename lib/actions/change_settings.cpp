#include "actions/change_settings.h"

#include "protocol/text_fields.h"

namespace {

// A receiver's group id is its route: a lock keeps it.
std::optional<std::string> LockedRoute(const SettingsChangeRequest& request, const DeviceSettingsRecord& have,
                                       const DeviceSettingsRecord& wanted) {
    if (request.family != DirectFamily::Rx || !request.receiverLocked) return std::nullopt;
    const DeviceSetting* group = FindSetting(DirectFamily::Rx, "group");
    const DeviceSetting* mac = FindSetting(DirectFamily::Rx, "mac");
    const auto before = have.value(*group), after = wanted.value(*group), own = have.value(*mac);
    if (!before || !after || *before == *after || !own) return std::nullopt;
    const auto macBytes = ParseMacText(SettingValueText(*own));
    if (!macBytes) return std::nullopt;
    const auto why = request.receiverLocked(*macBytes);
    if (!why) return std::nullopt;
    return "group: " + SettingValueText(*own) + " is " + *why;
}

}  // namespace

SettingsChangeResult ChangeDeviceSettings(const uint8_t target[4], const SettingsChangeRequest& request,
                                          const std::stop_token& stop) {
    SettingsChangeResult result;
    result.have = ReadDeviceSettingsRecord(request.family, target, stop);
    if (stop.stop_requested()) {
        result.status = SettingsChangeStatus::Stopped;
        return result;
    }
    if (!result.have.answered()) return result;
    const SettingChanges wanted = WithChanges(result.have, request.changes);
    if (wanted.unread) {
        result.status = SettingsChangeStatus::Unread;
        result.why = wanted.unread->key;
        return result;
    }
    if (auto why = LockedRoute(request, result.have, wanted.wanted)) {
        result.status = SettingsChangeStatus::Locked;
        result.why = std::move(*why);
        return result;
    }
    if (auto problem = CheckSettingsChange(result.have, wanted.wanted, request.knownAddresses,
                                           request.knownTransmitters, request.sharing)) {
        result.status = SettingsChangeStatus::Rule;
        result.why = std::move(*problem);
        return result;
    }
    result.report = WriteDeviceSettingsRecord(target, result.have, wanted.wanted);
    result.edits = AcceptedSettingEdits(result.have, wanted.wanted, result.report);
    result.status = result.report.ok() ? SettingsChangeStatus::Written : SettingsChangeStatus::Refused;
    return result;
}
