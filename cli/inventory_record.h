// What the command line writes into the fleet inventory. Recording never changes a command's
// outcome: when the inventory cannot be used or written, a note says so on standard error and the
// device work stands as it was.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "context.h"
#include "inventory.h"
#include "jobs/address_check.h"
#include "jobs/group_check.h"
#include "jobs/net_update.h"
#include "jobs/routing_update.h"
#include "jobs/setting_table.h"

struct ScanTables;

// The inventory of the configuration, opened on first use; throws CommandFailure when it cannot be
// used (for the commands that only read or tidy it).
Inventory& RequireInventory(CliContext& context);

// deviceType as ScanDevices takes it: 1 TX, 0 RX, anything else both.
void RecordScan(CliContext& context, const ScanTables& tables, int deviceType);
// A successful command; an empty oldValue is taken from the inventory.
void RecordEvent(CliContext& context, const std::string& mac, EventKind kind, const std::string& oldValue,
                 const std::string& newValue);
// Name, group id and device id commands that the devices accepted, in one transaction.
// Several events in one transaction.
void RecordEvents(CliContext& context, std::vector<EventRecord> events);
// What the devices took and what they did not.
void RecordRouting(CliContext& context, const RoutingUpdateReport& report);
void RecordSettings(CliContext& context, const std::string& mac, const std::string& settingsJson,
                    const std::string& firmware, const std::string& encoderFirmware);
// A tx/rx `set`: what the device accepted, key by key (AcceptedSettingEdits).
void RecordSettingWrites(CliContext& context, const std::string& mac, const std::vector<SettingEdit>& edits);
// What an IP settings update by MAC changed: the address, mask, gateway and DHCP it accepted, and
// its reboot.
void RecordNetUpdate(CliContext& context, const std::string& mac, const NetSettings& old, const NetSettings& wanted,
                     const NetUpdateReport& report);
// The devices of that kind (any when none) the inventory knows that the scan did not find, by number;
// empty when the inventory cannot be read (the note says why).
std::vector<DeviceRecord> KnownDevicesNotFound(CliContext& context, const ScanTables& tables,
                                               std::optional<DeviceKind> kind = std::nullopt);

// The MAC the inventory last saw at this address; empty when none (a device by IP that no scan saw
// cannot be recorded).
std::string InventoryMacAt(CliContext& context, const std::string& ip);
// Every device address known here: the last scan's tables and the inventory (when usable).
std::vector<KnownAddress> KnownAddresses(CliContext& context);
// Every transmitter's group id known here: the last scan's table, then the inventory's (offline ones too).
std::vector<KnownTransmitter> KnownTransmitters(CliContext& context);
// The kind the inventory knows for a MAC ("02C0A5200004"); nullopt when it does not know the MAC or
// cannot be used.
std::optional<DeviceKind> InventoryKindOf(CliContext& context, const std::string& mac);
// Receiver locks as the inventory holds them (none when there is no inventory).
ReceiverLockCheck InventoryLockCheck(CliContext& context);
