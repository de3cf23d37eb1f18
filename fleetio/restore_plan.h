// Putting a device back as a backup (or a replaced unit) had it: what differs, field by field, and
// sending only that. Name, group id and device id go first (MAC-addressed, as the scan page's Update
// sends them), then the other settings in the setup page's order, then the network settings last,
// with the reboot an address change needs. The MAC is never written.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backup_document.h"
#include "jobs/net_update.h"
#include "jobs/routing_update.h"
#include "jobs/setting_table.h"
#include "protocol/device_info.h"

enum class ChangeArea { Identity, Setting, Network };

struct FieldChange {
    std::string key;  // "name", "group", "device-id", or a settings table key
    std::string now;  // as `show` prints it
    std::string wanted;
    ChangeArea area = ChangeArea::Setting;
};

struct RestoreOptions {
    bool network = true;  // false: address, mask, gateway and DHCP are left alone
};

struct RestorePlan {
    std::string mac;  // the device written to
    DirectFamily kind = DirectFamily::Rx;
    std::array<uint8_t, 4> ip{};  // where it is now
    // What will be sent: identity, settings (in the table's order; the write follows the page's),
    // network.
    std::vector<FieldChange> changes;
    std::vector<std::string> notes;  // differences left alone, and why
    std::vector<RoutingCommand> identity;
    std::optional<DeviceSettingsRecord> have, wanted;  // set when some setting differs
    std::optional<NetSettings> netNow, netWanted;      // set when a network setting differs

    bool empty() const { return changes.empty(); }
};

// The keys the network step owns.
bool IsNetworkSetting(const std::string& key);

// source: what the device is to become; its MAC is not compared (a replacement has another).
// now: the device as the scan found it; have: its settings as read (may have no answer at all:
// then only name, group id and device id are planned). source and now must be of one kind.
RestorePlan PlanRestore(const BackupDevice& source, const DeviceInfo& now, const DeviceSettingsRecord& have,
                        const RestoreOptions& options = {});

struct RestoreReport {
    std::vector<std::string> sent;     // commands accepted, in sending order
    std::vector<std::string> failed;   // commands that failed
    std::vector<std::string> notSent;  // steps skipped because an earlier one failed
    std::vector<RoutingCommand> acceptedIdentity;
    std::vector<SettingEdit> acceptedSettings;
    std::optional<NetUpdateReport> net;
    bool ok() const { return failed.empty() && notSent.empty(); }
};

struct RestoreHooks {
    RoutingSender sender;  // empty: the MAC-addressed commands
    NetSleep sleep;        // the wait after a reboot; empty: the real one
};

// Identity commands are each tried; the settings write stops at its first failure; the network
// step is sent only when everything before it was accepted.
RestoreReport RunRestorePlan(const RestorePlan& plan, const RestoreHooks& hooks = {});

// "name: \"Lobby\" → \"Hall\"" for people.
std::string FieldChangeText(const FieldChange& change);
