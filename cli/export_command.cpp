// export --csv: the site as a spreadsheet, one row per device.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "command.h"
#include "fleet_sheet.h"
#include "inventory_record.h"
#include "json_output.h"
#include "scan.h"
#include "site_steps.h"
#include "store_file.h"

namespace {

using Json = nlohmann::ordered_json;

class ExportCommand final : public Command {
public:
    void attach(CLI::App& root) override {
        app_ = root.add_subcommand("export", "Write the devices as a spreadsheet (CSV), one row per device");
        app_->add_flag("--csv", csv_, "as CSV (the only format so far)")->required();
        app_->add_option("FILE", path_, "the file to write; standard output when none or -")->type_name("FILE.csv");
        app_->add_flag("--scan", scan_, "scan first and write the devices found (default: those the last scans saw)");
        app_->add_flag("--all", all_, "also the devices the inventory remembers but recent scans did not see");
        AddScanTimeOption(*app_, seconds_);
        app_->footer(
            "Columns: kind, mac, name, groupId, deviceId, ip, mask, gateway, dhcp. Rows come from the inventory:\n"
            "mask, gateway and DHCP from the last settings read (`backup`, `tx|rx show`), blank when there was\n"
            "none. MACs are written with colons so that spreadsheets keep them as text; a cell that starts with\n"
            "=, +, -, @, a tab or a CR gets a leading apostrophe, so that no spreadsheet runs it as a formula\n"
            "(import takes it off again). Edit the file and read it back with `corvane import`. A symbolic link\n"
            "is written through. With --json and no FILE: {\"csv\": the text, \"devices\", \"failed\"}.\n\n"
            "Examples:\n"
            "  corvane export --csv site.csv\n"
            "  corvane export --csv --scan --time 5 > site.csv");
    }

    int run(CliContext& context) override {
        const bool toFile = !path_.empty() && path_ != "-";
        if (std::string problem; toFile && !CheckWriteTarget(path_, problem))
            throw CommandFailure(path_ + ": " + problem);
        std::vector<std::string> macs;
        if (scan_) {
            DeviceSession session(context);
            const ScanTables tables = ScanDevices(context, 2, seconds_);
            for (const auto* table : {&tables.tx, &tables.rx})
                for (const DeviceInfo& entry : *table) macs.push_back(MacText(entry.macAddress));
        }
        Inventory& inventory = RequireInventory(context);
        DeviceFilter filter;
        if (!all_ && !scan_) filter.online = true;
        std::vector<SheetEntry> entries;
        try {
            for (const DeviceRecord& d : inventory.devices(filter))
                if (!scan_ || std::find(macs.begin(), macs.end(), d.last.mac) != macs.end())
                    entries.push_back(SheetEntryOf(d));
        } catch (const InventoryError& e) {
            throw CommandFailure(e.what());
        }
        const std::string text = SheetText(entries);
        if (!toFile) {
            // The one object a --json run prints carries the sheet as text.
            if (context.json)
                context.out << JsonText(Json{{"csv", text}, {"devices", entries.size()}, {"failed", Json::array()}})
                            << "\n";
            else
                context.out << text;
            return kExitOk;
        }
        std::string error;
        if (!WriteFileAtomically(path_, text, error)) throw CommandFailure(path_ + ": " + error);
        if (context.json)
            context.out << JsonText(Json{{"file", path_}, {"devices", entries.size()}, {"failed", Json::array()}})
                        << "\n";
        else
            context.out << path_ << ": " << entries.size() << " devices\n";
        return kExitOk;
    }

private:
    bool csv_ = false, scan_ = false, all_ = false;
    std::string path_;
    int seconds_ = 3;
};

}  // namespace

std::unique_ptr<Command> MakeExportCommand() { return std::make_unique<ExportCommand>(); }
