// restore FILE: compare the devices with a backup, show what differs, send only that.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "backup_read.h"
#include "command.h"
#include "jobs/option_parse.h"
#include "jobs/routing_update.h"
#include "json_output.h"
#include "protocol/text_escape.h"
#include "restore_output.h"
#include "scan.h"

namespace {

using Json = nlohmann::ordered_json;

class RestoreCommand final : public Command {
public:
    void attach(CLI::App& root) override {
        app_ = root.add_subcommand("restore", "Put the devices (and the modes) back as a backup has them");
        app_->add_option("FILE", path_, "a file written by `corvane backup`")->required()->type_name("FILE.json");
        app_->add_option("--only", only_, "only these devices (and not the modes)")->type_name("MAC");
        app_->add_flag("--no-network", noNetwork_, "leave every address, mask, gateway and DHCP mode as it is");
        app_->add_flag("--dry-run", dryRun_, "show the differences; send nothing, change no mode");
        AddScanTimeOption(*app_, seconds_);
        app_->footer(
            "Scans, reads each device of the backup by its address and prints what differs (field: now → backup).\n"
            "Then sends only that: name, group id and device id first, then the other settings in the setup\n"
            "page's order, then the network settings (an address change reboots the device). The network step\n"
            "is left out with --no-network and when an earlier change failed. Modes of the backup that the mode\n"
            "store lacks or holds differently are written. Exit status 1 when a device was not found, a command\n"
            "failed or a mode could not be written; a file of another format or version is refused.\n\n"
            "Examples:\n"
            "  corvane restore site.json --dry-run\n"
            "  corvane restore site.json --only 02C0A5200004 --no-network\n"
            "  corvane --json restore site.json");
    }

    int run(CliContext& context) override {
        BackupDocument backup;
        std::string error;
        if (!ReadBackupFile(path_, backup, error)) throw CommandFailure(error);
        std::vector<std::string> only;
        for (const std::string& text : only_) {
            const std::string mac = MacText(ParseMac(text, "--only").data());
            if (std::none_of(backup.devices.begin(), backup.devices.end(),
                             [&](const BackupDevice& d) { return d.mac == mac; }))
                throw UsageError("--only: " + mac + " is not in " + path_);
            only.push_back(mac);
        }
        const ModeStore store(context.settings().modeStorePath);
        DeviceSession session(context);
        const ScanTables tables = ScanDevices(context, 2, seconds_);

        Json devices = Json::array();
        std::vector<std::string> failed;
        RestoreOptions options;
        options.network = !noNetwork_;
        for (const BackupDevice& wanted : backup.devices) {
            if (!only.empty() && std::find(only.begin(), only.end(), wanted.mac) == only.end()) continue;
            Json j{{"mac", wanted.mac}, {"kind", KindName(wanted.kind)}, {"name", wanted.name}};
            const DeviceRestore step = PlanDeviceRestore(wanted, FindScanned(tables, wanted.mac), options);
            if (!step.problem.empty()) {
                if (!context.json)
                    context.out << wanted.mac << " \"" << TerminalText(wanted.name)
                                << "\": " << TerminalText(step.problem) << "\n";
                failed.push_back(wanted.mac + " " + step.problem);
                j["result"] = step.problem;
                devices.push_back(std::move(j));
                continue;
            }
            const RestorePlan& plan = step.plan;
            if (!context.json) {
                context.out << KindName(wanted.kind) << " " << wanted.mac << " \"" << TerminalText(wanted.name) << "\" "
                            << Ipv4Text(plan.ip.data())
                            << (plan.empty() ? ": as in the backup"
                                : dryRun_    ? ": would change"
                                             : ": changing")
                            << "\n";
                PrintPlan(context.out, plan);
            }
            j["changes"] = ChangesJson(plan);
            j["notes"] = plan.notes;
            if (dryRun_ || plan.empty()) {
                j["result"] = plan.empty() ? "unchanged" : "planned";
                devices.push_back(std::move(j));
                continue;
            }
            const RestoreReport report = RunRestorePlan(plan);
            RecordRestore(context, plan, report);
            if (!context.json) PrintReport(context.out, report);
            for (const std::string& name : report.failed) failed.push_back(wanted.mac + " " + name);
            for (const std::string& step : report.notSent) failed.push_back(wanted.mac + " " + step + " not sent");
            j["sent"] = report.sent;
            j["failed"] = report.failed;
            j["result"] = report.ok() ? "done" : "failed";
            devices.push_back(std::move(j));
        }

        Json modes{{"added", Json::array()}, {"replaced", Json::array()}};
        if (only.empty()) restoreModes(context, store, backup, modes, failed);

        if (context.json)
            context.out << JsonText(Json{{"file", path_},
                                         {"dryRun", dryRun_},
                                         {"devices", std::move(devices)},
                                         {"modes", std::move(modes)},
                                         {"failed", FailedJson(failed)}})
                        << "\n";
        for (const std::string& f : failed) context.err << "corvane: " << TerminalText(f) << "\n";
        return failed.empty() ? kExitOk : kExitFailure;
    }

private:
    void restoreModes(CliContext& context, const ModeStore& store, const BackupDocument& backup, Json& modes,
                      std::vector<std::string>& failed) const {
        std::vector<BackupMode> stored;
        const StoreStatus read = ReadBackupModes(store, stored);
        if (read != StoreStatus::Ok) {
            failed.push_back(std::string("mode store: ") + StoreStatusText(read));
            return;
        }
        const ModeRestorePlan plan = PlanModeRestore(stored, backup.modes);
        for (const BackupMode* m : plan.add) {
            modes["added"].push_back(m->name);
            if (!context.json)
                context.out << "mode \"" << TerminalText(m->name) << "\": " << (dryRun_ ? "would add" : "added")
                            << "\n";
        }
        for (const BackupMode* m : plan.replace) {
            modes["replaced"].push_back(m->name);
            if (!context.json)
                context.out << "mode \"" << TerminalText(m->name) << "\": " << (dryRun_ ? "would replace" : "replaced")
                            << "\n";
        }
        if (dryRun_) return;
        const StoreStatus written = RunModeRestore(store, plan);
        if (written != StoreStatus::Ok) failed.push_back(std::string("mode store: ") + StoreStatusText(written));
    }

    std::string path_;
    std::vector<std::string> only_;
    bool noNetwork_ = false;
    bool dryRun_ = false;
    int seconds_ = 3;
};

}  // namespace

std::unique_ptr<Command> MakeRestoreCommand() { return std::make_unique<RestoreCommand>(); }
