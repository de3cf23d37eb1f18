// The steps of a restore, an import and a replacement that the command line and the window share:
// finding a scanned device, planning it, and what a run changed as events.
#pragma once
#include <stop_token>
#include <string>
#include <vector>

#include "backup_document.h"
#include "fleet_sheet.h"
#include "inventory_types.h"
#include "protocol/device_info.h"
#include "restore_plan.h"

// The scanned entry of that MAC (twelve upper-case hex digits) in either table, or nullptr.
const DeviceInfo* FindScannedDevice(const std::vector<DeviceInfo>& tx, const std::vector<DeviceInfo>& rx,
                                    const std::string& mac);
DirectFamily KindOf(const DeviceInfo& entry);

// The backup's entry of that MAC, or nullptr.
const BackupDevice* FindBackupDevice(const BackupDocument& backup, const std::string& mac);

struct DeviceRestore {
    std::string problem;  // "not found", "is a receiver now": nothing planned, nothing sent
    RestorePlan plan;
};
// now: the scan's entry of wanted's MAC, nullptr when not found. Reads the device's settings and
// plans what differs.
DeviceRestore PlanDeviceRestore(const BackupDevice& wanted, const DeviceInfo* now, const RestoreOptions& options,
                                const std::stop_token& stop = {});

// Every change the devices accepted (name, ids, settings, network and its reboot), as events.
std::vector<EventRecord> RestoreEvents(const RestorePlan& plan, const RestoreReport& report, Origin origin);

// A spreadsheet row that can be sent, and what it changes.
struct SheetRowPlan {
    size_t line = 0;
    RestorePlan plan;
};
struct SheetImport {
    std::vector<SheetProblem> problems;  // the sheet's and the scan's, by line
    std::vector<SheetRowPlan> rows;
    // While a row is bad nothing is sent, unless partial (the bad rows still are not).
    bool held(bool partial) const { return !problems.empty() && !partial; }
};
// Matches the sheet's rows with the scan: a MAC not found or of the other kind is a problem of its
// row; the network columns are compared with the device's IP settings read by MAC.
SheetImport PlanSheetImport(const Sheet& sheet, const std::vector<DeviceInfo>& tx, const std::vector<DeviceInfo>& rx,
                            const std::stop_token& stop = {});

// A site's sheet is a few hundred kilobytes.
inline constexpr size_t kSheetFileLimit = 16u * 1024 * 1024;
// False with "PATH: why" when the file is missing, unreadable, too large or not a usable sheet.
bool ReadSheetFile(const std::string& path, bool network, Sheet& sheet, std::string& error);

// A device of the inventory as export writes it: mask, gateway and DHCP from its last settings read,
// blank when there was none.
SheetEntry SheetEntryOf(const DeviceRecord& device);
