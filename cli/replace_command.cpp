// replace OLD NEW: a new unit takes over a dead one's name, ids and settings.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "command.h"
#include "inventory_record.h"
#include "jobs/option_parse.h"
#include "jobs/routing_update.h"
#include "json_output.h"
#include "protocol/text_escape.h"
#include "replacement.h"
#include "restore_output.h"
#include "scan.h"

namespace {

using Json = nlohmann::ordered_json;

// Takes the old unit's stored identity and scans. ReplacementRefusal then decides whether to go
// on, and the restore planner sends what differs.
class ReplaceCommand final : public Command {
public:
    void attach(CLI::App& root) override {
        app_ = root.add_subcommand("replace", "Give a new unit the name, ids and settings of the unit it replaces");
        app_->add_option("OLD_MAC", oldText_, "the unit taken out")->required();
        app_->add_option("NEW_MAC", newText_, "the unit put in (found by a scan, of the same kind)")->required();
        app_->add_option("--from", from_, "take the old unit from this backup instead of the inventory")
            ->type_name("FILE.json");
        app_->add_flag("--network", network_, "also its address, mask, gateway and DHCP (then a reboot)");
        app_->add_flag("--force", force_, "go ahead although the old unit still answers");
        app_->add_flag("--dry-run", dryRun_, "show what would change; send nothing");
        AddScanTimeOption(*app_, seconds_);
        app_->footer(
            "The old unit's name, group id, device id and settings come from the backup (--from) or else from\n"
            "the inventory (its last settings read by `backup` or `tx|rx show`; without one only the name and\n"
            "ids). Scans first: refuses while OLD_MAC still answers (two units would have one identity) unless\n"
            "--force, and when NEW_MAC is not found or is of the other kind. Then sends what differs, as\n"
            "`restore` does; the network settings only with --network. The MAC is never written. Records a\n"
            "`replaced` event on OLD_MAC when every change was accepted.\n\n"
            "Examples:\n"
            "  corvane replace 02C0A5200004 02C0A5200099 --dry-run\n"
            "  corvane replace 02C0A5200004 02C0A5200099 --from site.json --network");
    }

    int run(CliContext& context) override {
        // Both MACs are normalised with MacText, so differently written forms of one unit compare
        // equal.
        const std::string oldMac = MacText(ParseMac(oldText_, "OLD_MAC").data());
        const std::string newMac = MacText(ParseMac(newText_, "NEW_MAC").data());
        if (oldMac == newMac) throw UsageError("OLD_MAC and NEW_MAC are the same unit");
        // Resolved before the session, so a missing backup entry or inventory record fails without
        // a scan.
        const BackupDevice old = oldUnit(context, oldMac);

        DeviceSession session(context);
        const ScanTables tables = ScanDevices(context, 2, seconds_);
        const DeviceInfo* newNow = FindScanned(tables, newMac);
        // Passes the old and new unit as scanned, either possibly null. A non-empty text refuses
        // the replacement before anything is read or sent.
        const std::string refusal = ReplacementRefusal(old, FindScanned(tables, oldMac), newNow, newMac, force_);
        if (!refusal.empty()) throw CommandFailure("replace: " + refusal);

        // newNow is dereferenced only after an empty refusal. The settings are read from the new
        // unit's scanned address using the old unit's kind.
        const DeviceSettingsRecord have = ReadDeviceSettingsRecord(old.kind, newNow->ipAddress);
        RestoreOptions options;
        options.network = network_;
        // The plan holds what differs between the old unit's record and the new unit's scan and
        // settings; it includes network steps only with --network.
        const RestorePlan plan = PlanRestore(old, *newNow, have, options);
        // In text mode the plan is printed before anything is sent, in a dry run too.
        if (!context.json) {
            context.out << KindName(old.kind) << " " << newMac << " takes over " << oldMac << " \""
                        << TerminalText(old.name) << "\"" << (plan.empty() ? ": nothing differs" : "") << "\n";
            PrintPlan(context.out, plan);
        }
        Json result{{"old", oldMac}, {"new", newMac}, {"changes", ChangesJson(plan)}, {"notes", plan.notes}};
        std::vector<std::string> failed;
        if (!dryRun_) {
            const RestoreReport report = RunRestorePlan(plan);
            RecordRestore(context, plan, report);
            if (!context.json) PrintReport(context.out, report);
            failed = report.failed;
            // Steps that were not sent count as failures as well.
            for (const std::string& step : report.notSent) failed.push_back(step + " not sent");
            // The replaced event is written only when nothing failed.
            if (failed.empty()) RecordEvent(context, oldMac, EventKind::Replaced, oldMac, newMac);
            result["sent"] = report.sent;
        }
        result["dryRun"] = dryRun_;
        result["failed"] = FailedJson(failed);
        if (context.json) context.out << JsonText(result) << "\n";
        for (const std::string& f : failed) context.err << "corvane: " << TerminalText(f) << "\n";
        return failed.empty() ? kExitOk : kExitFailure;
    }

private:
    // Uses a --from backup when one is given. Otherwise it uses the inventory record, and an
    // inventory error is rethrown as a command failure.
    BackupDevice oldUnit(CliContext& context, const std::string& mac) const {
        if (from_) {
            BackupDocument backup;
            std::string error;
            if (!ReadBackupFile(*from_, backup, error)) throw CommandFailure(error);
            const BackupDevice* found = FindBackupDevice(backup, mac);
            if (!found) throw CommandFailure(mac + " is not in " + *from_);
            return *found;
        }
        std::optional<DeviceRecord> record;
        try {
            record = RequireInventory(context).device(mac);
        } catch (const InventoryError& e) {
            throw CommandFailure(e.what());
        }
        if (!record) throw CommandFailure(mac + " is not in the inventory; give --from FILE.json");
        return BackupDeviceOf(*record);
    }

    std::string oldText_, newText_;
    std::optional<std::string> from_;
    bool network_ = false, force_ = false, dryRun_ = false;
    int seconds_ = 3;
};

}  // namespace

std::unique_ptr<Command> MakeReplaceCommand() { return std::make_unique<ReplaceCommand>(); }
