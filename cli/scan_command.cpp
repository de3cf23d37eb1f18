#include <CLI/CLI.hpp>
#include <iomanip>
#include <nlohmann/json.hpp>

#include "command.h"
#include "commands/discovery.h"
#include "inventory_record.h"
#include "jobs/option_parse.h"
#include "jobs/routing_update.h"
#include "json_output.h"
#include "net/transport.h"
#include "protocol/text_escape.h"
#include "scan.h"

namespace {

constexpr int kDefaultScanSeconds = 3;
constexpr int kMaxScanSeconds = 3600;

nlohmann::ordered_json EntryJson(const DeviceInfo& e) {
    return {{"deviceId", e.deviceId},
            {"name", NameFieldText(e.name, sizeof e.name)},
            {"groupId", e.groupId},
            {"ip", Ipv4Text(e.ipAddress)},
            {"mac", MacText(e.macAddress)},
            {"commandPort", e.commandPort},
            {"statusBytes", HexText(e.statusBytes, sizeof e.statusBytes)}};
}

void PrintTable(std::ostream& out, const char* title, const char* groupCaption, const char* idCaption,
                const std::vector<DeviceInfo>& table) {
    out << title << ": " << table.size() << "\n";
    if (table.empty()) return;
    out << std::left << "  " << std::setw(7) << idCaption << std::setw(34) << "NAME" << std::setw(14) << groupCaption
        << std::setw(17) << "IP" << std::setw(14) << "MAC" << std::setw(7) << "PORT"
        << "STATUS\n";
    for (const DeviceInfo& e : table) {
        out << "  " << std::setw(7) << e.deviceId << std::setw(34) << TerminalText(NameFieldText(e.name, sizeof e.name))
            << std::setw(14) << e.groupId << std::setw(17) << Ipv4Text(e.ipAddress) << std::setw(14)
            << MacText(e.macAddress) << std::setw(7) << e.commandPort << HexText(e.statusBytes, 3) << "\n";
    }
}

class ScanCommand final : public Command {
public:
    void attach(CLI::App& root) override {
        app_ = root.add_subcommand("scan", "Find the devices on the network (discovery broadcast) and list them");
        AddScanTimeOption(*app_, seconds_);
        AddKindOption(*app_, kind_, true, "which devices to ask: tx, rx or all (default all)");
        app_->footer(
            "Prints the TX table, then the RX table, each in table order (TX by group id, RX by device id).\n"
            "With --json: {\"tx\":[...],\"rx\":[...]}, each entry {\"deviceId\",\"name\",\"groupId\",\"ip\",\"mac\",\n"
            "\"commandPort\",\"statusBytes\"}.\n\n"
            "Examples:\n"
            "  corvane --local-ip 127.0.0.1 --mask 255.0.0.0 scan\n"
            "  corvane --json scan --time 5 --kind rx");
    }

    int run(CliContext& context) override {
        DeviceSession session(context);
        const ScanTables tables = ScanDevices(context, KindDeviceType(kind_), seconds_);
        if (context.json) {
            nlohmann::ordered_json result{{"tx", nlohmann::ordered_json::array()},
                                          {"rx", nlohmann::ordered_json::array()}};
            for (const DeviceInfo& e : tables.tx) result["tx"].push_back(EntryJson(e));
            for (const DeviceInfo& e : tables.rx) result["rx"].push_back(EntryJson(e));
            context.out << JsonText(result) << "\n";
        } else {
            PrintTable(context.out, "TX devices", "TX ID", "ID", tables.tx);
            PrintTable(context.out, "RX devices", "TX CONNECTED", "RX ID", tables.rx);
        }
        return kExitOk;
    }

private:
    int seconds_ = kDefaultScanSeconds;
    std::string kind_ = "all";
};

}  // namespace

ScanTables ScanDevices(CliContext& context, int deviceType, int seconds) {
    // Recorded, a scan that asked nobody would mark the whole fleet offline.
    if (IptvScanDevices(deviceType, seconds * 1000) == 0) {
        uint8_t broadcast[4];
        IptvGetBroadcastIp(broadcast);
        throw CommandFailure("scan failed: the query could not be sent to " + Ipv4Text(broadcast) +
                             " (check --local-ip and --mask); nothing recorded");
    }
    ScanTables tables{CopyDeviceTable(true), CopyDeviceTable(false)};
    RecordScan(context, tables, deviceType);
    return tables;
}

void AddScanTimeOption(CLI::App& app, int& seconds) {
    app.add_option("--time", seconds, "scan time in seconds (default 3)")
        ->check(CLI::Range(0, kMaxScanSeconds))
        ->type_name("SECONDS");
}

void AddKindOption(CLI::App& app, std::string& kind, bool allowAll, const std::string& help) {
    auto* option = app.add_option("--kind", kind, help)->type_name(allowAll ? "tx|rx|all" : "tx|rx");
    if (allowAll)
        option->check(CLI::IsMember({"tx", "rx", "all"}));
    else
        option->check(CLI::IsMember({"tx", "rx"}));
}

int KindDeviceType(const std::string& kind) {
    if (kind == "tx") return kDeviceTypeTx;
    if (kind == "rx") return kDeviceTypeRx;
    return 2;
}

std::unique_ptr<Command> MakeScanCommand() { return std::make_unique<ScanCommand>(); }
