#include "inventory_types.h"

#include <array>
#include <cstdio>
#include <utility>

#include "jobs/routing_update.h"

namespace {

constexpr std::array<std::pair<EventKind, std::string_view>, 14> kEventNames{{
    {EventKind::SeenFirst, "seen-first"},
    {EventKind::Online, "online"},
    {EventKind::Offline, "offline"},
    {EventKind::AddressChanged, "address-changed"},
    {EventKind::Renamed, "renamed"},
    {EventKind::Routed, "routed"},
    {EventKind::DeviceIdChanged, "device-id-changed"},
    {EventKind::SettingChanged, "setting-changed"},
    {EventKind::Rebooted, "rebooted"},
    {EventKind::FactoryReset, "factory-reset"},
    {EventKind::Upgraded, "upgraded"},
    {EventKind::UpgradeFailed, "upgrade-failed"},
    {EventKind::Replaced, "replaced"},
    {EventKind::ChangeFailed, "change-failed"},
}};

constexpr std::array<std::pair<Origin, std::string_view>, 4> kOriginNames{{
    {Origin::Window, "window"},
    {Origin::Cli, "cli"},
    {Origin::Server, "server"},
    {Origin::Scan, "scan"},
}};

template <class E, size_t N>
std::string_view NameOf(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
    for (const auto& [v, name] : table)
        if (v == value) return name;
    return "unknown";
}

template <class E, size_t N>
std::optional<E> ValueOf(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view name) {
    for (const auto& [v, n] : table)
        if (n == name) return v;
    return std::nullopt;
}

}  // namespace

std::string_view DeviceKindName(DeviceKind kind) { return kind == DeviceKind::Tx ? "tx" : "rx"; }
std::string_view OriginName(Origin origin) { return NameOf(kOriginNames, origin); }
std::string_view EventKindName(EventKind kind) { return NameOf(kEventNames, kind); }

std::optional<DeviceKind> DeviceKindFromName(std::string_view name) {
    if (name == "tx") return DeviceKind::Tx;
    if (name == "rx") return DeviceKind::Rx;
    return std::nullopt;
}
std::optional<Origin> OriginFromName(std::string_view name) { return ValueOf(kOriginNames, name); }
std::optional<EventKind> EventKindFromName(std::string_view name) { return ValueOf(kEventNames, name); }

const std::vector<EventKind>& AllEventKinds() {
    static const std::vector<EventKind> kinds = [] {
        std::vector<EventKind> all;
        for (const auto& entry : kEventNames) all.push_back(entry.first);
        return all;
    }();
    return kinds;
}

SeenDevice SeenDeviceFrom(const DeviceInfo& e) {
    SeenDevice d;
    d.mac = MacText(e.macAddress);
    d.kind = e.deviceType == kDeviceTypeTx ? DeviceKind::Tx : DeviceKind::Rx;
    d.name = NameFieldText(e.name, sizeof e.name);
    d.groupId = e.groupId;
    d.deviceId = e.deviceId;
    char ip[16];
    std::snprintf(ip, sizeof ip, "%u.%u.%u.%u", e.ipAddress[0], e.ipAddress[1], e.ipAddress[2], e.ipAddress[3]);
    d.ip = ip;
    d.commandPort = e.commandPort;
    static const char kDigits[] = "0123456789ABCDEF";
    for (uint8_t b : e.statusBytes) {
        d.statusBytes += kDigits[b >> 4];
        d.statusBytes += kDigits[b & 15];
    }
    return d;
}
