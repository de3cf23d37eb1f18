#include "fleet_recorder.h"

#include <algorithm>
#include <filesystem>

#include "base/services.h"
#include "protocol/text_fields.h"
#include "receiver_lock_store.h"
#include "settings_read.h"

std::vector<SeenDevice> SeenDevicesOf(const std::vector<DeviceInfo>& tx, const std::vector<DeviceInfo>& rx) {
    std::vector<SeenDevice> seen;
    seen.reserve(tx.size() + rx.size());
    for (const DeviceInfo& e : tx) seen.push_back(SeenDeviceFrom(e));
    for (const DeviceInfo& e : rx) seen.push_back(SeenDeviceFrom(e));
    return seen;
}

namespace {

EventRecord RoutingEvent(const RoutingCommand& command, bool taken, Origin origin) {
    EventRecord e;
    e.mac = MacText(command.mac.data());
    e.origin = origin;
    const char* key = "";
    switch (command.field) {
        case RoutingField::Name:
            e.kind = EventKind::Renamed;
            e.newValue = NameFieldText(command.name.data(), command.name.size());
            key = "name=";
            break;
        case RoutingField::GroupId:
            e.kind = EventKind::Routed;
            e.newValue = std::to_string(command.value);
            key = "group=";
            break;
        case RoutingField::DeviceId:
            e.kind = EventKind::DeviceIdChanged;
            e.newValue = std::to_string(command.value);
            key = "device-id=";
            break;
    }
    if (!taken) {
        e.kind = EventKind::ChangeFailed;
        e.newValue = key + e.newValue;
    }
    return e;
}

}  // namespace

std::vector<EventRecord> RoutingEvents(const std::vector<RoutingCommand>& accepted, Origin origin) {
    std::vector<EventRecord> events;
    events.reserve(accepted.size());
    for (const RoutingCommand& command : accepted) events.push_back(RoutingEvent(command, true, origin));
    return events;
}

std::vector<EventRecord> RoutingEvents(const RoutingUpdateReport& report, Origin origin) {
    std::vector<EventRecord> events;
    events.reserve(report.results.size());
    for (const RoutingCommandResult& result : report.results)
        events.push_back(RoutingEvent(result.command, result.ok, origin));
    return events;
}

std::vector<EventRecord> SettingEditEvents(const std::string& mac, const std::vector<SettingEdit>& edits,
                                           Origin origin) {
    std::vector<EventRecord> events;
    events.reserve(edits.size());
    for (const SettingEdit& edit : edits) {
        EventRecord e;
        e.mac = mac;
        e.origin = origin;
        const std::string key = edit.setting->key;
        e.kind = key == "name"    ? EventKind::Renamed
                 : key == "group" ? EventKind::Routed
                 : key == "ip"    ? EventKind::AddressChanged
                                  : EventKind::SettingChanged;
        const bool named = e.kind == EventKind::SettingChanged;
        e.oldValue = named ? key + "=" + edit.oldText : edit.oldText;
        e.newValue = named ? key + "=" + edit.newText : edit.newText;
        events.push_back(std::move(e));
    }
    return events;
}

std::vector<EventRecord> NetUpdateEvents(const std::string& mac, const NetSettings& old, const NetSettings& wanted,
                                         const NetUpdateReport& report, Origin origin) {
    const auto accepted = [&](const std::string& command) {
        return std::find(report.sent.begin(), report.sent.end(), command) != report.sent.end() &&
               std::find(report.failed.begin(), report.failed.end(), command + " failed") == report.failed.end();
    };
    std::vector<EventRecord> events;
    const auto add = [&](EventKind kind, std::string before, std::string after) {
        EventRecord e;
        e.mac = mac;
        e.kind = kind;
        e.oldValue = std::move(before);
        e.newValue = std::move(after);
        e.origin = origin;
        events.push_back(std::move(e));
    };
    if (accepted("IptvRxSetIpAddress")) {
        const char* keys[] = {"ip", "mask", "gateway"};
        for (int k = 0; k < 3; ++k) {
            const std::string before = Ipv4Text(old.ipSetup.data() + 4 * k);
            const std::string after = Ipv4Text(wanted.ipSetup.data() + 4 * k);
            if (before == after) continue;
            if (k == 0)
                add(EventKind::AddressChanged, before, after);
            else
                add(EventKind::SettingChanged, std::string(keys[k]) + "=" + before, std::string(keys[k]) + "=" + after);
        }
    }
    if (accepted("IptvRxSetDhcpMode"))
        add(EventKind::SettingChanged, old.dhcpMode == 1 ? "dhcp=on" : "dhcp=off",
            wanted.dhcpMode == 1 ? "dhcp=on" : "dhcp=off");
    if (report.rebooted) add(EventKind::Rebooted, {}, {});
    return events;
}

std::string UpgradeWhat(const std::string& image, const std::string& file) {
    return image + " " + std::filesystem::path(file).filename().string();
}

EventRecord UpgradeEvent(const std::string& mac, bool done, const std::string& oldVersion, const std::string& what,
                         const std::string& newVersionOrWhy, Origin origin) {
    EventRecord e;
    e.mac = mac;
    e.kind = done ? EventKind::Upgraded : EventKind::UpgradeFailed;
    e.oldValue = oldVersion;
    e.newValue = newVersionOrWhy.empty() ? what : what + ": " + newVersionOrWhy;
    e.origin = origin;
    return e;
}

std::optional<EventRecord> FleetUpgradeEvent(const std::string& mac, const std::string& what,
                                             const FleetUpgradeDevice& device, Origin origin) {
    if (mac.empty()) return std::nullopt;
    if (device.phase == FleetUpgradePhase::Done)
        return UpgradeEvent(mac, true, device.versionBefore, what, device.versionAfter, origin);
    if (device.phase == FleetUpgradePhase::Failed)
        return UpgradeEvent(mac, false, device.versionBefore, what, device.why, origin);
    return std::nullopt;
}

FleetRecorder::FleetRecorder(std::string path, InventoryOptions options, Origin origin)
    : m_path(std::move(path)), m_options(std::move(options)), m_origin(origin) {}

template <class F>
std::string FleetRecorder::record(F&& write) {
    std::lock_guard lock(m_mutex);
    try {
        if (!m_inventory) {
            std::string notice;
            m_inventory = Inventory::Open(m_path, m_options, &notice);
            if (!notice.empty()) IptvLogError("inventory: %s\n", notice.c_str());
        }
        write(*m_inventory);
        return {};
    } catch (const InventoryError& e) {
        // Opened again next time: the disk may have room by then.
        m_inventory.reset();
        IptvLogError("inventory: not recorded: %s\n", e.what());
        return e.what();
    }
}

std::string FleetRecorder::recordScan(const std::vector<DeviceInfo>& tx, const std::vector<DeviceInfo>& rx,
                                      ScanCoverage coverage) {
    const std::vector<SeenDevice> seen = SeenDevicesOf(tx, rx);
    return record([&](Inventory& inventory) { inventory.recordScan(seen, coverage, m_origin); });
}

std::string FleetRecorder::recordRouting(const RoutingUpdateReport& report) {
    std::vector<EventRecord> events = RoutingEvents(report, m_origin);
    if (events.empty()) return {};
    return record([&](Inventory& inventory) { inventory.recordEvents(std::move(events)); });
}

std::string FleetRecorder::recordEvent(const std::string& mac, EventKind kind, const std::string& oldValue,
                                       const std::string& newValue) {
    return record([&](Inventory& inventory) { inventory.recordEvent(mac, kind, oldValue, newValue, m_origin); });
}

std::string FleetRecorder::recordEvents(std::vector<EventRecord> events) {
    if (events.empty()) return {};
    return record([&](Inventory& inventory) { inventory.recordEvents(std::move(events)); });
}

std::string FleetRecorder::recordSettingsRead(const std::string& mac, const DeviceSettingsRecord& read) {
    const SettingsRead settings = SettingsReadOf(read);
    return record([&](Inventory& inventory) {
        inventory.recordSettings(mac, settings.json, settings.firmware, settings.encoderFirmware);
    });
}

std::string FleetRecorder::access(const std::function<void(Inventory&)>& use) { return record(use); }

ReceiverLockCheck ReceiverLocks(std::shared_ptr<FleetRecorder> recorder) {
    if (!recorder) return {};
    return [recorder](const std::array<uint8_t, 6>& rx) -> std::optional<std::string> {
        std::optional<std::string> why;
        recorder->access([&](Inventory& inventory) { why = ReceiverLockRefusal(inventory, MacText(rx.data())); });
        return why;
    };
}
