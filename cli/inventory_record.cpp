#include "inventory_record.h"

#include "known_addresses.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <unordered_set>

#include "fleet_recorder.h"
#include "jobs/routing_update.h"
#include "protocol/text_escape.h"
#include "receiver_lock_store.h"
#include "scan.h"

namespace {

// The inventory for recording, or nullptr after telling the user why there is none.
Inventory* UsableInventory(CliContext& context) {
    if (context.inventoryFailed) return nullptr;
    Inventory* inventory = nullptr;
    try {
        inventory = &RequireInventory(context);
    } catch (const CommandFailure& e) {
        context.inventoryFailed = true;
        context.err << "corvane: note: " << e.what() << "; this command is not recorded\n";
        return nullptr;
    }
    if (inventory->readOnly()) {
        context.inventoryFailed = true;
        context.err << "corvane: note: inventory " << inventory->path() << " is read-only: recording is off\n";
        return nullptr;
    }
    return inventory;
}

template <class F>
void Record(CliContext& context, F&& write) {
    Inventory* inventory = UsableInventory(context);
    if (!inventory) return;
    try {
        write(*inventory);
    } catch (const InventoryError& e) {
        context.err << "corvane: note: not recorded: " << e.what() << "\n";
    }
}

}  // namespace

Inventory& RequireInventory(CliContext& context) {
    if (context.inventory) return *context.inventory;
    const Settings& settings = context.settings();
    InventoryOptions options;
    options.offlineAfterScans = settings.offlineAfterScans;
    std::string notice;
    try {
        context.inventory = Inventory::Open(settings.inventoryPath, options, &notice);
    } catch (const InventoryError& e) {
        throw CommandFailure(e.what());
    }
    if (!notice.empty()) context.err << "corvane: note: " << notice << "\n";
    return *context.inventory;
}

void RecordScan(CliContext& context, const ScanTables& tables, int deviceType) {
    ScanCoverage coverage;
    coverage.tx = deviceType != kDeviceTypeRx;
    coverage.rx = deviceType != kDeviceTypeTx;
    const std::vector<SeenDevice> seen = SeenDevicesOf(tables.tx, tables.rx);
    Record(context, [&](Inventory& inventory) { inventory.recordScan(seen, coverage, Origin::Cli); });
}

void RecordEvent(CliContext& context, const std::string& mac, EventKind kind, const std::string& oldValue,
                 const std::string& newValue) {
    Record(context, [&](Inventory& inventory) { inventory.recordEvent(mac, kind, oldValue, newValue, Origin::Cli); });
}

void RecordEvents(CliContext& context, std::vector<EventRecord> events) {
    if (events.empty()) return;
    Record(context, [&](Inventory& inventory) { inventory.recordEvents(std::move(events)); });
}

void RecordRouting(CliContext& context, const RoutingUpdateReport& report) {
    RecordEvents(context, RoutingEvents(report, Origin::Cli));
}

void RecordSettings(CliContext& context, const std::string& mac, const std::string& settingsJson,
                    const std::string& firmware, const std::string& encoderFirmware) {
    Record(context,
           [&](Inventory& inventory) { inventory.recordSettings(mac, settingsJson, firmware, encoderFirmware); });
}

std::vector<DeviceRecord> KnownDevicesNotFound(CliContext& context, const ScanTables& tables,
                                               std::optional<DeviceKind> kind) {
    std::unordered_set<std::string> found;
    for (const auto* table : {&tables.tx, &tables.rx})
        for (const DeviceInfo& e : *table) found.insert(MacText(e.macAddress));
    std::vector<DeviceRecord> missing;
    try {
        DeviceFilter filter;
        filter.kind = kind;
        for (DeviceRecord& d : RequireInventory(context).devices(filter))
            if (!found.count(d.last.mac)) missing.push_back(std::move(d));
    } catch (const std::runtime_error& e) {
        context.err << "corvane: note: cannot tell which known devices are missing: " << TerminalText(e.what()) << "\n";
    }
    return missing;
}

std::string InventoryMacAt(CliContext& context, const std::string& ip) {
    std::string mac;
    Record(context, [&](Inventory& inventory) {
        if (const auto device = inventory.deviceAt(ip)) mac = device->last.mac;
    });
    return mac;
}

std::vector<KnownAddress> KnownAddresses(CliContext& context) {
    std::vector<KnownAddress> known = KnownAddressesInTables();
    Record(context, [&](Inventory& inventory) {
        for (KnownAddress& k : KnownAddressesOf(inventory.devices())) known.push_back(std::move(k));
    });
    return known;
}

std::vector<KnownTransmitter> KnownTransmitters(CliContext& context) {
    std::vector<KnownTransmitter> known = KnownTransmittersInTables();
    Record(context, [&](Inventory& inventory) {
        for (KnownTransmitter& k : KnownTransmittersOf(inventory.devices())) known.push_back(std::move(k));
    });
    return known;
}

std::optional<DeviceKind> InventoryKindOf(CliContext& context, const std::string& mac) {
    std::optional<DeviceKind> kind;
    Record(context, [&](Inventory& inventory) {
        if (const auto device = inventory.device(mac)) kind = device->last.kind;
    });
    return kind;
}

ReceiverLockCheck InventoryLockCheck(CliContext& context) {
    return [&context](const std::array<uint8_t, 6>& rx) -> std::optional<std::string> {
        std::optional<std::string> why;
        Record(context, [&](Inventory& inventory) { why = ReceiverLockRefusal(inventory, MacText(rx.data())); });
        return why;
    };
}

void RecordSettingWrites(CliContext& context, const std::string& mac, const std::vector<SettingEdit>& edits) {
    if (edits.empty()) return;
    std::vector<EventRecord> events = SettingEditEvents(mac, edits, Origin::Cli);
    Record(context, [&](Inventory& inventory) { inventory.recordEvents(std::move(events)); });
}

void RecordNetUpdate(CliContext& context, const std::string& mac, const NetSettings& old, const NetSettings& wanted,
                     const NetUpdateReport& report) {
    RecordEvents(context, NetUpdateEvents(mac, old, wanted, report, Origin::Cli));
}
