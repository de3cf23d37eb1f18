// import FILE.csv: names, group ids and device ids (and with --network the IP settings) from a
// spreadsheet, by MAC; what differs is shown first, and nothing is sent while a row is bad.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "command.h"
#include "fleet_sheet.h"
#include "inventory_record.h"
#include "json_output.h"
#include "protocol/text_escape.h"
#include "restore_output.h"
#include "scan.h"
#include "sheet_groups.h"
#include "site_steps.h"

namespace {

using Json = nlohmann::ordered_json;

class ImportCommand final : public Command {
public:
    void attach(CLI::App& root) override {
        app_ = root.add_subcommand("import", "Set names, group ids and device ids from a spreadsheet (CSV), by MAC");
        app_->add_option("FILE", path_, "a CSV file with a mac column (as `corvane export --csv` writes)")
            ->required()
            ->type_name("FILE.csv");
        app_->add_flag("--dry-run", dryRun_, "show the differences; send nothing");
        app_->add_flag("--network", network_,
                       "also the ip, mask, gateway and dhcp columns (an address change reboots)");
        app_->add_flag("--partial", partial_, "send the good rows even when some rows are bad");
        app_->add_flag("--force", forceGroup_, "let two transmitters share a group id (a bad row otherwise)");
        AddScanTimeOption(*app_, seconds_);
        app_->footer(
            "The first row names the columns (kind, mac, name, groupId, deviceId, ip, mask, gateway, dhcp, in any\n"
            "order and spelling such as \"Group ID\"); only mac is required. Comma or semicolon separated, UTF-8\n"
            "with or without a byte order mark. MACs may be written 02C0A5200004, 02:c0:a5:20:00:04,\n"
            "02-C0-A5-20-00-04 or 02C0.A520.0004. A blank cell leaves its field alone.\n"
            "Scans, then prints each bad row with its line (a MAC the scan did not find, a group id outside\n"
            "0-65535, a device id outside 0-255, a name over 32 bytes, a MAC on two rows, a kind that is not the\n"
            "device's, a group id another transmitter has or is given by another row, unless --force) and what\n"
            "differs per device, then sends only that. While any row is bad nothing is sent,\n"
            "unless --partial (the bad rows are still not sent). Exit status 1 when a row was bad or a command\n"
            "failed.\n\n"
            "Examples:\n"
            "  corvane import site.csv --dry-run\n"
            "  corvane import site.csv --network --partial");
    }

    int run(CliContext& context) override {
        Sheet sheet;
        std::string error;
        if (!ReadSheetFile(path_, network_, sheet, error)) throw CommandFailure(error);
        DeviceSession session(context);
        const ScanTables tables = ScanDevices(context, 2, seconds_);
        const SheetImport planned =
            PlanSheetImport(sheet, tables.tx, tables.rx, {},
                            {KnownTransmitters(context), forceGroup_ ? GroupSharing::Forced : GroupSharing::Refused});

        const bool held = planned.held(partial_);
        const bool send = !dryRun_ && !held;
        Json problems = Json::array();
        std::vector<std::string> failed;
        for (const SheetProblem& p : planned.problems) {
            problems.push_back({{"line", p.line}, {"mac", p.mac}, {"problem", p.text}});
            failed.push_back("line " + std::to_string(p.line) + ": " + p.text);
            if (!context.json) context.out << "line " << p.line << ": " << TerminalText(p.text) << "\n";
        }
        Json devices = Json::array();
        for (const SheetRowPlan& p : planned.rows) {
            Json j{{"line", p.line}, {"mac", p.plan.mac}, {"changes", ChangesJson(p.plan)}};
            if (!context.json && !p.plan.empty()) {
                context.out << "line " << p.line << ": " << KindName(p.plan.kind) << " " << p.plan.mac << "\n";
                PrintPlan(context.out, p.plan);
            }
            if (p.plan.empty() || !send) {
                j["result"] = p.plan.empty() ? "unchanged" : dryRun_ ? "planned" : "not sent";
                devices.push_back(std::move(j));
                continue;
            }
            const RestoreReport report = RunRestorePlan(p.plan);
            RecordRestore(context, p.plan, report);
            if (!context.json) PrintReport(context.out, report);
            for (const std::string& name : report.failed) failed.push_back(p.plan.mac + " " + name);
            for (const std::string& step : report.notSent) failed.push_back(p.plan.mac + " " + step + " not sent");
            j["sent"] = report.sent;
            j["failed"] = report.failed;
            j["result"] = report.ok() ? "done" : "failed";
            devices.push_back(std::move(j));
        }
        if (held && !dryRun_)
            context.err << "corvane: nothing sent: " << planned.problems.size()
                        << " rows cannot be used (--partial sends the others)\n";
        if (context.json)
            context.out << JsonText(Json{{"file", path_},
                                         {"dryRun", dryRun_},
                                         {"sent", send},
                                         {"problems", std::move(problems)},
                                         {"devices", std::move(devices)},
                                         {"failed", FailedJson(failed)}})
                        << "\n";
        else if (std::all_of(planned.rows.begin(), planned.rows.end(),
                             [](const SheetRowPlan& p) { return p.plan.empty(); }))
            context.out << "nothing to change\n";
        return failed.empty() ? kExitOk : kExitFailure;
    }

private:
    std::string path_;
    bool dryRun_ = false, network_ = false, partial_ = false, forceGroup_ = false;
    int seconds_ = 3;
};

}  // namespace

std::unique_ptr<Command> MakeImportCommand() { return std::make_unique<ImportCommand>(); }
