#include "jobs/upgrade_settings.h"

#include <algorithm>

#include "jobs/routing_update.h"
#include "jobs/setting_table.h"

namespace {

template <size_t N>
std::string Text(const std::array<uint8_t, N>& field) {
    return NameFieldText(field.data(), field.size());
}

DirectFamily FamilyOf(const UpgradeSettingsSnapshot& snapshot) {
    return std::holds_alternative<TxDeviceSettings>(snapshot.values) ? DirectFamily::Tx : DirectFamily::Rx;
}

bool ReadMissed(const std::vector<std::string>& failed, const DeviceSetting& setting) {
    return std::find(failed.begin(), failed.end(), setting.field) != failed.end();
}

std::string ValueText(const DeviceSetting& setting, const UpgradeSettingsSnapshot& snapshot) {
    return std::visit([&](const auto& s) { return SettingValueText(SettingValueOf(setting, s)); }, snapshot.values);
}

}  // namespace

std::string UpgradeSettingsSnapshot::firmwareVersion(bool encoder) const {
    if (const auto* tx = std::get_if<TxDeviceSettings>(&values))
        return Text(encoder ? tx->encoderFirmwareVersion : tx->txFirmwareVersion);
    return Text(std::get<RxDeviceSettings>(values).firmwareVersion);
}

UpgradeSettingsSnapshot ReadUpgradeSettings(DirectFamily family, const uint8_t target[4]) {
    UpgradeSettingsSnapshot snapshot;
    size_t reads = 0;
    if (family == DirectFamily::Tx) {
        TxDeviceSettings s;
        snapshot.failed = ReadTxDeviceSettings(target, s);
        snapshot.values = s;
        reads = 13;
    } else {
        RxDeviceSettings s;
        snapshot.failed = ReadRxDeviceSettings(target, s);
        snapshot.values = s;
        reads = 11;
    }
    snapshot.answered = snapshot.failed.size() < reads;
    return snapshot;
}

std::vector<SettingDifference> SettingDifferences(const UpgradeSettingsSnapshot& before,
                                                  const UpgradeSettingsSnapshot& after) {
    std::vector<SettingDifference> out;
    if (before.values.index() != after.values.index()) return out;
    // What a user can set; versions and the routed transmitter's address are not settings.
    for (const DeviceSetting* setting : SettingsOf(FamilyOf(before))) {
        if (!setting->writable() || ReadMissed(before.failed, *setting) || ReadMissed(after.failed, *setting)) continue;
        std::string was = ValueText(*setting, before), now = ValueText(*setting, after);
        if (was != now) out.push_back({setting->key, std::move(was), std::move(now)});
    }
    return out;
}

SettingsWriteReport RestoreUpgradeSettings(const uint8_t target[4], const UpgradeSettingsSnapshot& before,
                                           const UpgradeSettingsSnapshot& after) {
    if (const auto* tx = std::get_if<TxDeviceSettings>(&before.values))
        return WriteTxDeviceSettings(target, std::get<TxDeviceSettings>(after.values), *tx);
    return WriteRxDeviceSettings(target, std::get<RxDeviceSettings>(after.values),
                                 std::get<RxDeviceSettings>(before.values));
}
