// Recording for programs that do device work on several threads (the window, the control server):
// one inventory connection behind a lock, opened on first use. Recording never changes the outcome
// of the device work: a failure is logged as a diagnostic line and returned, nothing is thrown.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "inventory.h"
#include "jobs/routing_update.h"
#include "jobs/setting_table.h"
#include "protocol/device_info.h"

// Both tables of one scan as the inventory takes them.
std::vector<SeenDevice> SeenDevicesOf(const std::vector<DeviceInfo>& tx, const std::vector<DeviceInfo>& rx);
// The name, group id and device id commands that devices accepted, as events.
std::vector<EventRecord> RoutingEvents(const std::vector<RoutingCommand>& accepted, Origin origin);
// What a settings write changed (AcceptedSettingEdits), as events: a name is `renamed`, a group id
// `routed`, an address `address-changed`, any other key `setting-changed` with "key=value" texts.
std::vector<EventRecord> SettingEditEvents(const std::string& mac, const std::vector<SettingEdit>& edits,
                                           Origin origin);
// The commands of a routing update that succeeded.
std::vector<RoutingCommand> AcceptedCommands(const RoutingUpdateReport& report);

class FleetRecorder {
public:
    FleetRecorder(std::string path, InventoryOptions options, Origin origin);

    // Each returns an empty text when recorded, else why not.
    std::string recordScan(const std::vector<DeviceInfo>& tx, const std::vector<DeviceInfo>& rx, ScanCoverage coverage);
    std::string recordRouting(const RoutingUpdateReport& report);
    std::string recordEvent(const std::string& mac, EventKind kind, const std::string& oldValue,
                            const std::string& newValue);

private:
    template <class F>
    std::string record(F&& write);

    std::mutex m_mutex;
    const std::string m_path;
    const InventoryOptions m_options;
    const Origin m_origin;
    std::unique_ptr<Inventory> m_inventory;
};
