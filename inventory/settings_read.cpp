#include "settings_read.h"

namespace {

using Json = nlohmann::ordered_json;

std::string TextOf(const DeviceSettingsRecord& record, const char* key) {
    const DeviceSetting* setting = FindSetting(record.family, key);
    const auto value = setting ? record.value(*setting) : std::nullopt;
    return value ? SettingValueText(*value) : std::string();
}

}  // namespace

Json SettingsJson(const DeviceSettingsRecord& record) {
    Json j = Json::object();
    for (const DeviceSetting* setting : SettingsOf(record.family)) {
        const auto value = record.value(*setting);
        j[setting->key] = value ? std::visit([](const auto& v) { return Json(v); }, *value) : Json(nullptr);
    }
    return j;
}

SettingsRead SettingsReadOf(const DeviceSettingsRecord& record) {
    SettingsRead read;
    // Device names are not always valid UTF-8: replaced, never thrown.
    read.json = SettingsJson(record).dump(-1, ' ', false, Json::error_handler_t::replace);
    const bool tx = record.family == DirectFamily::Tx;
    read.firmware = TextOf(record, tx ? "tx-firmware" : "firmware");
    if (tx) read.encoderFirmware = TextOf(record, "encoder-firmware");
    return read;
}
