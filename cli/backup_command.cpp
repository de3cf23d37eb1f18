// backup FILE: every device's identity and settings, and the stored modes, into one JSON file.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "backup_read.h"
#include "command.h"
#include "inventory_record.h"
#include "inventory_time.h"
#include "jobs/routing_update.h"
#include "json_output.h"
#include "protocol/text_escape.h"
#include "restore_output.h"
#include "scan.h"
#include "store_file.h"

namespace {

using Json = nlohmann::ordered_json;

std::string FirmwareOf(const BackupDevice& d, const char* key) {
    const auto found = d.settings.find(key);
    return found != d.settings.end() ? SettingJsonText(*found) : std::string();
}

class BackupCommand final : public Command {
public:
    void attach(CLI::App& root) override {
        app_ = root.add_subcommand("backup", "Save every device's name, ids and settings, and the stored modes");
        app_->add_option("FILE", path_, "the backup file to write (JSON)")->required()->type_name("FILE.json");
        AddScanTimeOption(*app_, seconds_);
        app_->add_flag("--allow-offline", allowOffline_,
                       "devices the inventory knows that do not answer are expected: named, but exit status 0");
        app_->footer(
            "Scans, then reads every device found by its address: kind, MAC, name, group id, device id and\n"
            "every key `tx|rx show` prints; adds every mode of the mode store. The file is replaced atomically\n"
            "(a symbolic link is written through) and never holds the cipher key or IV. A device whose settings\n"
            "cannot be read is kept with its identity and \"readFailed\" (exit status 1). Every device the\n"
            "inventory knows that the scan did not find is named (\"missing\"; exit status 1 unless\n"
            "--allow-offline). Nothing is written when no device answers.\n\n"
            "Examples:\n"
            "  corvane backup site.json\n"
            "  corvane --json backup site.json --time 5");
    }

    int run(CliContext& context) override {
        const ModeStore store(context.settings().modeStorePath);
        // Before minutes of reading devices, not after.
        if (std::string problem; !CheckWriteTarget(path_, problem)) throw CommandFailure(path_ + ": " + problem);
        DeviceSession session(context);
        const ScanTables tables = ScanDevices(context, 2, seconds_);
        if (tables.tx.empty() && tables.rx.empty()) throw CommandFailure("no devices found; nothing written");
        const std::vector<DeviceRecord> missing = KnownDevicesNotFound(context, tables);

        BackupDocument document;
        document.created = UtcText(SystemTimeNow());
        std::vector<std::string> failed;
        for (const auto* table : {&tables.tx, &tables.rx}) {
            for (const DeviceInfo& entry : *table) {
                BackupDevice device = ReadBackupDevice(entry);
                if (device.readFailed.empty()) {
                    const bool isTx = device.kind == DirectFamily::Tx;
                    RecordSettings(context, device.mac, JsonText(device.settings),
                                   FirmwareOf(device, isTx ? "tx-firmware" : "firmware"),
                                   isTx ? FirmwareOf(device, "encoder-firmware") : "");
                } else {
                    failed.push_back(device.mac);
                }
                if (!context.json)
                    context.out << (device.readFailed.empty() ? "ok      " : "FAILED  ") << KindName(device.kind) << " "
                                << device.mac << " \"" << TerminalText(device.name) << "\" " << device.ip
                                << (device.readFailed.empty() ? ""
                                                              : "  read failed: " + TerminalText(device.readFailed))
                                << "\n";
                document.devices.push_back(std::move(device));
            }
        }
        const StoreStatus modes = ReadBackupModes(store, document.modes);
        if (modes != StoreStatus::Ok)
            context.err << "corvane: mode store " << store.path() << ": " << StoreStatusText(modes)
                        << "; the backup holds no modes\n";

        std::string error;
        if (!WriteBackupFile(path_, document, error)) throw CommandFailure(path_ + ": " + error);
        for (const std::string& mac : failed) context.err << "corvane: " << mac << ": settings could not be read\n";
        const std::vector<std::string> readFailed = failed;
        Json missingJson = Json::array();
        for (const DeviceRecord& d : missing) {
            const std::string why = d.online ? "did not answer the scan" : "offline, last seen " + UtcText(d.lastSeen);
            missingJson.push_back(
                {{"kind", DeviceKindName(d.last.kind)}, {"mac", d.last.mac}, {"name", d.last.name}, {"why", why}});
            if (!context.json)
                context.out << "missing " << DeviceKindName(d.last.kind) << " " << d.last.mac << " \""
                            << TerminalText(d.last.name) << "\" " << d.last.ip << "  " << why << "\n";
            if (!allowOffline_) failed.push_back(d.last.mac + " not found");
        }
        if (modes != StoreStatus::Ok) failed.push_back(std::string("mode store: ") + StoreStatusText(modes));
        if (context.json) {
            context.out << JsonText(Json{{"file", path_},
                                         {"devices", document.devices.size()},
                                         {"modes", document.modes.size()},
                                         {"readFailed", readFailed},
                                         {"missing", std::move(missingJson)},
                                         {"failed", FailedJson(failed)}})
                        << "\n";
        } else {
            context.out << path_ << ": " << document.devices.size() << " devices (" << readFailed.size()
                        << " read failed), " << document.modes.size() << " modes";
            if (!missing.empty())
                context.out << "; " << missing.size() << " known devices not found"
                            << (allowOffline_ ? " (allowed)" : "");
            context.out << "\n";
        }
        return failed.empty() ? kExitOk : kExitFailure;
    }

private:
    std::string path_;
    int seconds_ = 3;
    bool allowOffline_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeBackupCommand() { return std::make_unique<BackupCommand>(); }
