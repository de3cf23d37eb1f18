#include "jobs/upgrade_settings.h"

#include <algorithm>
#include <functional>

#include "jobs/routing_update.h"

namespace {

template <size_t N>
std::string Text(const std::array<uint8_t, N>& field) {
    return NameFieldText(field.data(), field.size());
}

std::string Dotted(const uint8_t* a) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

std::string IpSetupText(const std::array<uint8_t, 12>& ip) {
    return Dotted(ip.data()) + "/" + Dotted(ip.data() + 4) + " via " + Dotted(ip.data() + 8);
}

template <class S>
struct Field {
    const char* name;
    std::function<std::string(const S&)> text;
};

// The fields a user can change, named as the reads name them.
const std::vector<Field<TxDeviceSettings>>& TxFields() {
    using S = TxDeviceSettings;
    static const std::vector<Field<S>> fields{
        {"deviceName", [](const S& s) { return Text(s.deviceName); }},
        {"dhcpMode", [](const S& s) { return std::to_string(s.dhcpMode); }},
        {"ipSetup", [](const S& s) { return IpSetupText(s.ipSetup); }},
        {"groupId", [](const S& s) { return std::to_string(s.groupId); }},
        {"uartBaudrate", [](const S& s) { return std::to_string(s.uartBaudrate); }},
        {"fHdKBitrate", [](const S& s) { return std::to_string(s.fHdKBitrate); }},
        {"hdKBitrate", [](const S& s) { return std::to_string(s.hdKBitrate); }},
        {"sdKBitrate", [](const S& s) { return std::to_string(s.sdKBitrate); }},
        {"streamOutputPath", [](const S& s) { return std::to_string(s.streamOutputPath); }},
        {"fullHdDownscale", [](const S& s) { return std::to_string(s.fullHdDownscale); }},
        {"hdDownscale", [](const S& s) { return std::to_string(s.hdDownscale); }},
        {"macAddress", [](const S& s) { return MacText(s.macAddress.data()); }},
        {"streamingMode", [](const S& s) { return std::to_string(s.streamingMode); }},
    };
    return fields;
}

const std::vector<Field<RxDeviceSettings>>& RxFields() {
    using S = RxDeviceSettings;
    static const std::vector<Field<S>> fields{
        {"deviceName", [](const S& s) { return Text(s.deviceName); }},
        {"dhcpMode", [](const S& s) { return std::to_string(s.dhcpMode); }},
        {"ipSetup", [](const S& s) { return IpSetupText(s.ipSetup); }},
        {"groupId", [](const S& s) { return std::to_string(s.groupId); }},
        {"uartBaudrate", [](const S& s) { return std::to_string(s.uartBaudrate); }},
        {"screenMode", [](const S& s) { return std::to_string(s.screenMode); }},
        {"macAddress", [](const S& s) { return MacText(s.macAddress.data()); }},
        {"txIpAddress", [](const S& s) { return Dotted(s.txIpAddress.data()); }},
        {"infoDisplayMode", [](const S& s) { return std::to_string(s.infoDisplayMode); }},
        {"streamingMode", [](const S& s) { return std::to_string(s.streamingMode); }},
    };
    return fields;
}

// The read a field rests on: both downscale modes come from one read.
bool ReadMissed(const std::vector<std::string>& failed, const std::string& field) {
    const std::string read = field == "fullHdDownscale" || field == "hdDownscale" ? "downscale" : field;
    return std::find(failed.begin(), failed.end(), read) != failed.end();
}

template <class S>
std::vector<SettingDifference> Differences(const std::vector<Field<S>>& fields, const UpgradeSettingsSnapshot& before,
                                           const UpgradeSettingsSnapshot& after) {
    std::vector<SettingDifference> out;
    const S& a = std::get<S>(before.values);
    const S& b = std::get<S>(after.values);
    for (const Field<S>& f : fields) {
        if (ReadMissed(before.failed, f.name) || ReadMissed(after.failed, f.name)) continue;
        std::string was = f.text(a), now = f.text(b);
        if (was != now) out.push_back({f.name, std::move(was), std::move(now)});
    }
    return out;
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
    if (before.values.index() != after.values.index()) return {};
    if (std::holds_alternative<TxDeviceSettings>(before.values)) return Differences(TxFields(), before, after);
    return Differences(RxFields(), before, after);
}

SettingsWriteReport RestoreUpgradeSettings(const uint8_t target[4], const UpgradeSettingsSnapshot& before,
                                           const UpgradeSettingsSnapshot& after) {
    if (const auto* tx = std::get_if<TxDeviceSettings>(&before.values))
        return WriteTxDeviceSettings(target, std::get<TxDeviceSettings>(after.values), *tx);
    return WriteRxDeviceSettings(target, std::get<RxDeviceSettings>(after.values),
                                 std::get<RxDeviceSettings>(before.values));
}
