// What the fleet inventory keeps: devices by MAC, their presence, and the append-only event log.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/device_info.h"

// Milliseconds since the Unix epoch, UTC.
using TimeMs = int64_t;

enum class DeviceKind { Rx, Tx };

// Who caused an event. Scan: a scan saw a change that no Corvane program made.
enum class Origin { Window, Cli, Server, Scan };

enum class EventKind {
    SeenFirst,
    Online,
    Offline,
    AddressChanged,
    Renamed,
    Routed,  // group id changed
    DeviceIdChanged,
    SettingChanged,
    Rebooted,
    FactoryReset,
    Upgraded,
    UpgradeFailed,
    Replaced,      // a new unit took over the identity and settings of the one with this MAC
    ChangeFailed,  // a name, group id or device id a Corvane program sent and the device did not take
};

// The names stored in the file and shown to people: "tx"/"rx", "cli", "seen-first", ...
std::string_view DeviceKindName(DeviceKind kind);
std::string_view OriginName(Origin origin);
std::string_view EventKindName(EventKind kind);
std::optional<DeviceKind> DeviceKindFromName(std::string_view name);
std::optional<Origin> OriginFromName(std::string_view name);
std::optional<EventKind> EventKindFromName(std::string_view name);
// Every event kind, in declaration order.
const std::vector<EventKind>& AllEventKinds();

// One device as a scan reported it.
struct SeenDevice {
    std::string mac;  // twelve upper-case hex digits
    DeviceKind kind = DeviceKind::Rx;
    std::string name;
    int groupId = 0;
    int deviceId = 0;
    std::string ip;
    int commandPort = 0;
    std::string statusBytes;  // upper-case hex
    bool operator==(const SeenDevice&) const = default;
};

SeenDevice SeenDeviceFrom(const DeviceInfo& entry);

struct AddressChange {
    std::string oldIp;
    std::string newIp;
    TimeMs time = 0;
};

struct DeviceRecord {
    int64_t number = 0;  // stable per MAC, never reused
    SeenDevice last;     // as last seen or changed by a Corvane command
    TimeMs firstSeen = 0;
    TimeMs lastSeen = 0;
    int missedScans = 0;  // consecutive scans of its kind that did not see it
    bool online = true;
    std::string firmware;         // empty until read
    std::string encoderFirmware;  // TX only; empty until read
    std::string settings;         // the last settings read, a JSON object keyed as `show` prints them; empty if none
    TimeMs settingsTime = 0;
    std::vector<AddressChange> addressHistory;  // oldest first, at most kAddressHistoryLimit
};

constexpr size_t kAddressHistoryLimit = 16;

struct EventRecord {
    int64_t id = 0;
    TimeMs time = 0;
    std::string mac;
    EventKind kind = EventKind::SeenFirst;
    std::string oldValue;
    std::string newValue;
    Origin origin = Origin::Scan;
};
