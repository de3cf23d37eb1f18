// What backup, restore, import and replace share on the command line: finding a scanned device by
// MAC, showing a plan, recording what a run changed.
#pragma once
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "context.h"
#include "protocol/device_info.h"
#include "restore_plan.h"
#include "scan.h"
#include "site_steps.h"

// The scanned entry of that MAC (twelve upper-case hex digits) or nullptr.
const DeviceInfo* FindScanned(const ScanTables& tables, const std::string& mac);

// "  name: \"Lobby\" → \"Hall\"" per change, then "  note: ..." per note.
void PrintPlan(std::ostream& out, const RestorePlan& plan);
nlohmann::ordered_json ChangesJson(const RestorePlan& plan);
// "  ok      IptvRxSetGroupId" / "  FAILED  ..." / "  not sent  network settings (an earlier change failed)"
void PrintReport(std::ostream& out, const RestoreReport& report);

// Every accepted change into the inventory's event log, origin cli.
void RecordRestore(CliContext& context, const RestorePlan& plan, const RestoreReport& report);
