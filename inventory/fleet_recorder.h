// Recording for programs that do device work on several threads (the window, the control server):
// one inventory connection behind a lock, opened on first use. Recording never changes the outcome
// of the device work: a failure is logged as a diagnostic line and returned, nothing is thrown.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "inventory.h"
#include "jobs/fleet_upgrade.h"
#include "jobs/net_update.h"
#include "jobs/routing_update.h"
#include "jobs/setting_table.h"
#include "protocol/device_info.h"

// Both tables of one scan as the inventory takes them.
std::vector<SeenDevice> SeenDevicesOf(const std::vector<DeviceInfo>& tx, const std::vector<DeviceInfo>& rx);
// The name, group id and device id commands that devices accepted, as events.
std::vector<EventRecord> RoutingEvents(const std::vector<RoutingCommand>& accepted, Origin origin);
// Every command of a routing update, in sending order: what a device took as above, what it did not
// as `change-failed` ("group=5", "device-id=3", "name=Lobby").
std::vector<EventRecord> RoutingEvents(const RoutingUpdateReport& report, Origin origin);
// What a settings write changed (AcceptedSettingEdits), as events: a name is `renamed`, a group id
// `routed`, an address `address-changed`, any other key `setting-changed` with "key=value" texts.
std::vector<EventRecord> SettingEditEvents(const std::string& mac, const std::vector<SettingEdit>& edits,
                                           Origin origin);
// What an IP settings update by MAC changed: the address as `address-changed`, mask, gateway and
// DHCP as `setting-changed` ("mask=255.255.255.0"), a restart as `rebooted`; only what the device
// accepted.
std::vector<EventRecord> NetUpdateEvents(const std::string& mac, const NetSettings& old, const NetSettings& wanted,
                                         const NetUpdateReport& report, Origin origin);
// "rx rx-2.1.pkg": the image and the file's name, as upgrade events name them.
std::string UpgradeWhat(const std::string& image, const std::string& file);
// One upgrade's end: `upgraded` (old version, what and the new version when known) or
// `upgrade-failed` (old version, what and why).
EventRecord UpgradeEvent(const std::string& mac, bool done, const std::string& oldVersion, const std::string& what,
                         const std::string& newVersionOrWhy, Origin origin);
// A fleet upgrade device's end; nullopt while it runs or when it was skipped (nothing was sent).
std::optional<EventRecord> FleetUpgradeEvent(const std::string& mac, const std::string& what,
                                             const FleetUpgradeDevice& device, Origin origin);

class FleetRecorder;
// The receiver locks the inventory holds, for the device actions: "locked by \"OWNER\"". None without
// an inventory, or when it cannot be read (the refusal would name no owner).
ReceiverLockCheck ReceiverLocks(std::shared_ptr<FleetRecorder> recorder);

class FleetRecorder {
public:
    FleetRecorder(std::string path, InventoryOptions options, Origin origin);

    // Each returns an empty text when recorded, else why not.
    std::string recordScan(const std::vector<DeviceInfo>& tx, const std::vector<DeviceInfo>& rx, ScanCoverage coverage);
    std::string recordRouting(const RoutingUpdateReport& report);
    std::string recordEvent(const std::string& mac, EventKind kind, const std::string& oldValue,
                            const std::string& newValue);
    // In one transaction; none: nothing to do.
    std::string recordEvents(std::vector<EventRecord> events);
    // A full read: the settings and the firmware versions among them.
    std::string recordSettingsRead(const std::string& mac, const DeviceSettingsRecord& read);
    // Anything else on the same connection (reads, forget), under the same lock.
    std::string access(const std::function<void(Inventory&)>& use);

private:
    template <class F>
    std::string record(F&& write);

    std::mutex m_mutex;
    const std::string m_path;
    const InventoryOptions m_options;
    const Origin m_origin;
    std::unique_ptr<Inventory> m_inventory;
};
