#include "fleet_recorder.h"

#include "base/services.h"

std::vector<SeenDevice> SeenDevicesOf(const std::vector<DeviceInfo>& tx, const std::vector<DeviceInfo>& rx) {
    std::vector<SeenDevice> seen;
    seen.reserve(tx.size() + rx.size());
    for (const DeviceInfo& e : tx) seen.push_back(SeenDeviceFrom(e));
    for (const DeviceInfo& e : rx) seen.push_back(SeenDeviceFrom(e));
    return seen;
}

std::vector<EventRecord> RoutingEvents(const std::vector<RoutingCommand>& accepted, Origin origin) {
    std::vector<EventRecord> events;
    events.reserve(accepted.size());
    for (const RoutingCommand& command : accepted) {
        EventRecord e;
        e.mac = MacText(command.mac.data());
        e.origin = origin;
        switch (command.field) {
            case RoutingField::Name:
                e.kind = EventKind::Renamed;
                e.newValue = NameFieldText(command.name.data(), command.name.size());
                break;
            case RoutingField::GroupId:
                e.kind = EventKind::Routed;
                e.newValue = std::to_string(command.value);
                break;
            case RoutingField::DeviceId:
                e.kind = EventKind::DeviceIdChanged;
                e.newValue = std::to_string(command.value);
                break;
        }
        events.push_back(std::move(e));
    }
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

std::vector<RoutingCommand> AcceptedCommands(const RoutingUpdateReport& report) {
    std::vector<RoutingCommand> accepted;
    for (const RoutingCommandResult& result : report.results)
        if (result.ok) accepted.push_back(result.command);
    return accepted;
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
    std::vector<EventRecord> events = RoutingEvents(AcceptedCommands(report), m_origin);
    if (events.empty()) return {};
    return record([&](Inventory& inventory) { inventory.recordEvents(std::move(events)); });
}

std::string FleetRecorder::recordEvent(const std::string& mac, EventKind kind, const std::string& oldValue,
                                       const std::string& newValue) {
    return record([&](Inventory& inventory) { inventory.recordEvent(mac, kind, oldValue, newValue, m_origin); });
}
