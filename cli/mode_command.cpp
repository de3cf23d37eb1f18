// mode: list, show, delete, save (scan and store both tables) and apply (scan, then the list
// Update with the stored rows).
#include <CLI/CLI.hpp>
#include <filesystem>
#include <iomanip>
#include <nlohmann/json.hpp>

#include "command.h"
#include "inventory_record.h"
#include "jobs/routing_update.h"
#include "json_output.h"
#include "list_view.h"
#include "mode_store.h"
#include "protocol/text_escape.h"
#include "routing_rows.h"
#include "scan.h"

namespace {

// Scan length in seconds for save and apply when the scan-time option is not given.
constexpr int kDefaultScanSeconds = 3;

// Reads cells by position: 0 device id, 1 name, 2 group id, 3 MAC, the same order PrintRows uses.
// Each row becomes one JSON object with those keys.
nlohmann::ordered_json RowsJson(const MemoryListView& view) {
    auto rows = nlohmann::ordered_json::array();
    for (const auto& r : view.rows())
        rows.push_back({{"deviceId", r[0]}, {"name", r[1]}, {"groupId", r[2]}, {"mac", r[3]}});
    return rows;
}

// Prints a count line, then one padded line per row. setw pads only the next field, and a cell
// longer than its width is not cut but pushes the rest of the line right.
void PrintRows(std::ostream& out, const char* title, const char* groupCaption, const MemoryListView& view) {
    out << title << ": " << view.rowCount() << "\n";
    for (const auto& r : view.rows())
        out << std::left << "  " << std::setw(6) << TerminalText(r[0]) << std::setw(34) << TerminalText(r[1])
            << std::setw(4) << groupCaption << std::setw(6) << TerminalText(r[2]) << TerminalText(r[3]) << "\n";
}

class ModeCommand final : public Command {
public:
    void attach(CLI::App& root) override {
        app_ = root.add_subcommand("mode", "Routing presets (modes) in the mode store");
        // Exactly one of the five subcommands must be given; run relies on this to fall through to
        // apply.
        app_->require_subcommand(1);
        app_->footer(
            "The store is the file named by modeStorePath in the configuration.\n\n"
            "Examples:\n"
            "  corvane mode save evening --time 3\n"
            "  corvane mode list\n"
            "  corvane mode show evening\n"
            "  corvane mode apply evening --dry-run\n"
            "  corvane mode apply evening\n"
            "  corvane mode delete evening");
        // All five subcommands write the same name_, and save and apply share seconds_. Only the
        // values of the subcommand that was parsed are read.
        list_ = app_->add_subcommand("list", "List the stored modes' names");
        show_ = app_->add_subcommand("show", "Print a stored mode's TX and RX rows");
        show_->add_option("NAME", name_, "mode name")->required();
        delete_ = app_->add_subcommand("delete", "Delete a stored mode");
        delete_->add_option("NAME", name_, "mode name")->required();
        save_ = app_->add_subcommand("save", "Scan and store both device tables as a mode");
        save_->add_option("NAME", name_, "mode name")->required();
        AddScanTimeOption(*save_, seconds_);
        save_->add_flag("--replace", replace_, "replace a mode of that name (otherwise refused)");
        apply_ = app_->add_subcommand(
            "apply", "Scan, then send what differs from the mode's rows (the scan page's Select Mode + Update)");
        apply_->add_option("NAME", name_, "mode name")->required();
        AddScanTimeOption(*apply_, seconds_);
        apply_->add_flag("--dry-run", dryRun_, "print the commands without sending them");
        apply_->add_flag("--all", everyField_,
                         "send every field the rows set, also what the scan says the devices already have");
        apply_->footer(
            "For each stored row, the devices found with its MAC get a command for each of name, group id\n"
            "and device id that differs, TX rows first. A row without a name or group id leaves that field\n"
            "alone; an id that is not a number is reported and left alone. Rows naming no device found are\n"
            "skipped. Exit status 1 if any command failed, any row names no device found or any cell could\n"
            "not be used (the rest is still sent).");
    }

    int run(CliContext& context) override {
        // The store path comes from the configuration on each run.
        const ModeStore store(context.settings().modeStorePath);
        if (list_->parsed()) return list(context, store);
        if (show_->parsed()) return show(context, store);
        if (delete_->parsed()) return remove(context, store);
        if (save_->parsed()) return save(context, store);
        // Reached only for apply, since require_subcommand(1) leaves no other case.
        return apply(context, store);
    }

private:
    // Returns on Ok and turns every other status into an exception. Store failures become a
    // CommandFailure and a bad name a UsageError.
    static void Check(StoreStatus status, const ModeStore& store, const std::string& name) {
        switch (status) {
            case StoreStatus::Ok: return;
            case StoreStatus::NotLoaded:
                throw CommandFailure(
                    "cannot read the mode store " + store.path() +
                    (std::filesystem::exists(store.path()) ? " (not a valid mode file)" : " (no such file)"));
            case StoreStatus::NotFound: throw CommandFailure("no mode named \"" + name + "\" in " + store.path());
            case StoreStatus::SaveFailed: throw CommandFailure("cannot write the mode store " + store.path());
            case StoreStatus::Busy:
                throw CommandFailure("the mode store " + store.path() +
                                     " is being changed by another program; try again");
            case StoreStatus::BadName: throw UsageError(BadNameText(name));
        }
    }

    static std::string BadNameText(const std::string& name) {
        return "mode name \"" + TerminalText(name) + "\": " + StoreStatusText(StoreStatus::BadName);
    }

    // Returns the stored names, or none when the store file does not exist yet.
    std::vector<std::string> names(const ModeStore& store) const {
        std::vector<std::string> names;
        // A store that was never written holds no modes; one that cannot be read is an error.
        if (!std::filesystem::exists(store.path())) return names;
        // An empty name is enough here, because the name only appears in the NotFound and BadName
        // messages.
        Check(store.readXmlModeNames(names), store, "");
        return names;
    }

    int list(CliContext& context, const ModeStore& store) const {
        const auto all = names(store);
        if (context.json)
            context.out << JsonText(nlohmann::ordered_json{{"modes", all}}) << "\n";
        else
            for (const auto& n : all) context.out << TerminalText(n) << "\n";
        return kExitOk;
    }

    // Fills tx and rx with the named mode's rows; a missing mode becomes a "no mode named"
    // failure.
    void load(const ModeStore& store, MemoryListView& tx, MemoryListView& rx) const {
        Check(store.readXmlModeNode(name_, tx, rx), store, name_);
    }

    int show(CliContext& context, const ModeStore& store) const {
        MemoryListView tx, rx;
        load(store, tx, rx);
        if (context.json) {
            context.out << JsonText(nlohmann::ordered_json{{"name", name_}, {"tx", RowsJson(tx)}, {"rx", RowsJson(rx)}})
                        << "\n";
        } else {
            PrintRows(context.out, "TX rows", "TX", tx);
            PrintRows(context.out, "RX rows", "TX", rx);
        }
        return kExitOk;
    }

    // Checks the name against the list first, so a missing store file and an absent mode both
    // report "no mode named" rather than a read error.
    int remove(CliContext& context, const ModeStore& store) const {
        const auto all = names(store);
        if (std::find(all.begin(), all.end(), name_) == all.end()) Check(StoreStatus::NotFound, store, name_);
        Check(store.removeXmlModeNode(name_), store, name_);
        if (context.json)
            context.out << JsonText(nlohmann::ordered_json{{"deleted", name_}}) << "\n";
        else
            context.out << "deleted mode \"" << TerminalText(name_) << "\"\n";
        return kExitOk;
    }

    // The name and the --replace rule are checked before scanning, so a refusal does not cost the
    // scan time.
    int save(CliContext& context, const ModeStore& store) const {
        if (!IsModeName(name_)) throw UsageError(BadNameText(name_));
        const auto all = names(store);
        const bool exists = std::find(all.begin(), all.end(), name_) != all.end();
        if (exists && !replace_)
            throw CommandFailure("a mode named \"" + name_ + "\" exists; add --replace to replace it");
        ScanTables tables;
        {
            DeviceSession session(context);
            tables = ScanDevices(context, 2, seconds_);
        }
        // A scan that found nothing in either table is never stored, so save cannot create an
        // empty mode.
        if (tables.tx.empty() && tables.rx.empty()) throw CommandFailure("no devices found; nothing saved");
        const MemoryListView tx = ListViewOf(tables.tx);
        const MemoryListView rx = ListViewOf(tables.rx);
        // Uses the existence found before the scan to choose between replacing and adding.
        Check(exists ? store.replaceXmlModeNode(name_, tx, rx) : store.addXmlModeNode(name_, tx, rx), store, name_);
        if (context.json)
            context.out << JsonText(nlohmann::ordered_json{{"name", name_}, {"tx", RowsJson(tx)}, {"rx", RowsJson(rx)}})
                        << "\n";
        else
            context.out << "saved mode \"" << TerminalText(name_) << "\": " << tx.rowCount() << " TX, " << rx.rowCount()
                        << " RX\n";
        return kExitOk;
    }

    // The mode is loaded before the session, so a missing mode fails before any scan. The scan and
    // the update then share one session.
    int apply(CliContext& context, const ModeStore& store) const {
        MemoryListView txView, rxView;
        load(store, txView, rxView);
        const auto txRows = RoutingRowsOf(txView);
        const auto rxRows = RoutingRowsOf(rxView);

        DeviceSession session(context);
        const ScanTables tables = ScanDevices(context, 2, seconds_);
        RoutingUpdateOptions options;
        options.dryRun = dryRun_;
        options.sendEveryField = everyField_;
        // The inventory lock check travels with the options into RunRoutingUpdate.
        options.receiverLocked = InventoryLockCheck(context);
        // The stored rows are compared with the fresh scan tables. The report lists each command
        // with its ok flag, plus the cells that could not be used.
        const RoutingUpdateReport report = RunRoutingUpdate(txRows, rxRows, tables.tx, tables.rx, options);

        // A dry run sends nothing, so nothing is recorded.
        if (!dryRun_) RecordRouting(context, report);
        // Counts rows whose MAC is absent from the matching scan table. For example, with 3 TX
        // rows of which one MAC was not scanned, and 2 RX rows that were all found, skipped is 1.
        const int skipped = Unmatched(txRows, tables.tx) + Unmatched(rxRows, tables.rx);
        std::vector<std::string> failed;
        for (const auto& r : report.results)
            if (!r.ok) failed.push_back(RoutingCommandText(r.command));
        // What exits 1 is named in "failed" too: rows without a device, cells that could not be used.
        if (skipped > 0) failed.push_back(std::to_string(skipped) + " rows name no device found");
        // The unusable cells are appended as their own lines, after the row-count line.
        failed.insert(failed.end(), report.skipped.begin(), report.skipped.end());
        if (context.json) {
            auto commands = nlohmann::ordered_json::array();
            for (const auto& r : report.results)
                commands.push_back({{"command", RoutingCommandName(r.command)},
                                    {"mac", MacText(r.command.mac.data())},
                                    {"value", r.command.field == RoutingField::Name
                                                  ? nlohmann::ordered_json(NameFieldText(r.command.name.data(), 32))
                                                  : nlohmann::ordered_json(r.command.value)},
                                    {"ok", r.ok}});
            context.out << JsonText(nlohmann::ordered_json{{"name", name_},
                                                           {"dryRun", dryRun_},
                                                           {"commands", commands},
                                                           {"sent", dryRun_ ? 0 : report.sent},
                                                           {"failed", FailedJson(failed)},
                                                           {"skippedRows", skipped},
                                                           {"skippedFields", report.skipped}})
                        << "\n";
        } else {
            for (const auto& r : report.results)
                context.out << (dryRun_ ? "would send  "
                                : r.ok  ? "ok      "
                                        : "FAILED  ")
                            << TerminalText(RoutingCommandText(r.command)) << "\n";
            if (dryRun_)
                context.out << "Dry run: " << report.sent << " commands, nothing sent\n";
            else
                context.out << "Update: " << report.sent << " sent, " << report.failed << " failed\n";
            if (skipped > 0) context.out << skipped << " rows name no device found; skipped\n";
        }
        // The unusable cells also go to the error stream, in JSON mode too.
        for (const std::string& line : report.skipped) context.err << "corvane: " << TerminalText(line) << "\n";
        // Even a dry run exits 1 when a row names no device or a cell was skipped.
        return report.failed || skipped > 0 || !report.skipped.empty() ? kExitFailure : kExitOk;
    }

    // Compares each row's MAC with MacText of every scanned entry, so a stored MAC must be in
    // MacText's form to match. A row counts once however many entries match, and an empty table
    // leaves every row unmatched.
    static int Unmatched(const std::vector<RoutingRow>& rows, const std::vector<DeviceInfo>& table) {
        int count = 0;
        for (const RoutingRow& row : rows) {
            bool found = false;
            // The || stops calling MacText once a match is found.
            for (const DeviceInfo& e : table) found = found || MacText(e.macAddress) == row.mac;
            count += !found;
        }
        return count;
    }

    CLI::App* list_ = nullptr;
    CLI::App* show_ = nullptr;
    CLI::App* delete_ = nullptr;
    CLI::App* save_ = nullptr;
    CLI::App* apply_ = nullptr;
    std::string name_;
    int seconds_ = kDefaultScanSeconds;
    bool replace_ = false;
    bool dryRun_ = false;
    bool everyField_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeModeCommand() { return std::make_unique<ModeCommand>(); }
