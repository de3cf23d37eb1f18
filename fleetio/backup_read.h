// Taking a backup: a scanned device's identity and every settings table key read from it, and the
// mode store's modes; putting modes back.
#pragma once
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <vector>

#include "backup_document.h"
#include "jobs/setting_table.h"
#include "mode_store.h"
#include "protocol/device_info.h"

// Identity from the scan entry, settings from the record; a record without any answer makes a
// "read failed" entry.
BackupDevice BackupDeviceOf(const DeviceInfo& entry, const DeviceSettingsRecord& record);
// Reads the device's settings by the address the scan found.
BackupDevice ReadBackupDevice(const DeviceInfo& entry, const std::stop_token& stop = {});

// Every stored mode, rows as stored. A store with no file yet has no modes (Ok).
StoreStatus ReadBackupModes(const ModeStore& store, std::vector<BackupMode>& modes);

struct ModeRestorePlan {
    std::vector<const BackupMode*> add;      // no mode of that name stored
    std::vector<const BackupMode*> replace;  // stored with other rows
};
ModeRestorePlan PlanModeRestore(const std::vector<BackupMode>& stored, const std::vector<BackupMode>& backup);
// The first failure ends the run; its status is returned.
StoreStatus RunModeRestore(const ModeStore& store, const ModeRestorePlan& plan);
