// devices: the fleet as the inventory remembers it (no scan), and forgetting one device.
#include <CLI/CLI.hpp>
#include <iomanip>
#include <nlohmann/json.hpp>

#include "command.h"
#include "inventory_record.h"
#include "inventory_time.h"
#include "jobs/option_parse.h"
#include "json_output.h"
#include "protocol/text_escape.h"

namespace {

using Json = nlohmann::ordered_json;

Json OrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// Filled key by key into room for every key: building 4096 entries from initializer lists, or
// growing each one key by key, costs several times as much.
Json DeviceJson(const DeviceRecord& d) {
    Json j(Json::value_t::object);
    j.get_ref<Json::object_t&>().reserve(11);
    j["number"] = d.number;
    j["name"] = d.last.name;
    j["kind"] = DeviceKindName(d.last.kind);
    j["ip"] = d.last.ip;
    j["mac"] = d.last.mac;
    j["groupId"] = d.last.groupId;
    j["deviceId"] = d.last.deviceId;
    j["firmware"] = OrNull(d.firmware);
    j["encoderFirmware"] = OrNull(d.encoderFirmware);
    j["online"] = d.online;
    j["lastSeen"] = UtcText(d.lastSeen);
    return j;
}

void PrintDevices(std::ostream& out, const std::vector<DeviceRecord>& devices, TimeMs now) {
    size_t online = 0;
    for (const DeviceRecord& d : devices) online += d.online;
    out << "Devices: " << devices.size() << " (" << online << " online)\n";
    if (devices.empty()) return;
    out << std::left << "  " << std::setw(6) << "NO" << std::setw(34) << "NAME" << std::setw(6) << "KIND"
        << std::setw(17) << "IP" << std::setw(14) << "MAC" << std::setw(7) << "GROUP" << std::setw(5) << "ID"
        << std::setw(16) << "FIRMWARE" << std::setw(9) << "STATE"
        << "LAST SEEN\n";
    for (const DeviceRecord& d : devices) {
        out << "  " << std::setw(6) << d.number << std::setw(34) << TerminalText(d.last.name) << std::setw(6)
            << (d.last.kind == DeviceKind::Tx ? "TX" : "RX") << std::setw(17) << d.last.ip << std::setw(14)
            << d.last.mac << std::setw(7) << d.last.groupId << std::setw(5) << d.last.deviceId << std::setw(16)
            << (d.firmware.empty() ? "-" : TerminalText(d.firmware)) << std::setw(9)
            << (d.online ? "online" : "offline") << RelativeTimeText(d.lastSeen, now) << "\n";
    }
}

class DevicesCommand final : public Command {
public:
    void attach(CLI::App& root) override {
        app_ = root.add_subcommand("devices", "List every device the inventory remembers (no scan), or forget one");
        app_->require_subcommand(0, 1);
        AddKindOption(*app_, kind_, false, "only transmitters (tx) or receivers (rx)");
        auto* offline = app_->add_flag("--offline", offline_, "only devices that recent scans did not see");
        auto* online = app_->add_flag("--online", online_, "only devices the last scan saw");
        offline->excludes(online);
        forget_ = app_->add_subcommand("forget",
                                       "Remove a device from the inventory (its number stays reserved "
                                       "and its events stay in the log)");
        forget_->add_option("MAC", macText_, "the device's MAC address")->required();
        app_->footer(
            "Every scan (window, command line, control server) records what it saw. A device is online when\n"
            "the last scan of its kind saw it, offline after offlineAfterScans scans in a row missed it\n"
            "(default 2). NO is the device's number: assigned once per MAC, never reused.\n"
            "With --json: {\"devices\":[...]}, each entry {\"number\",\"name\",\"kind\",\"ip\",\"mac\",\"groupId\",\n"
            "\"deviceId\",\"firmware\",\"encoderFirmware\",\"online\",\"lastSeen\"} (firmware null until read, "
            "lastSeen\n"
            "in UTC); devices forget: {\"mac\",\"forgotten\"}. Exit status 1 when the inventory cannot be read\n"
            "or the MAC to forget is not in it.\n\n"
            "Examples:\n"
            "  corvane devices\n"
            "  corvane devices --kind rx --offline\n"
            "  corvane --json devices\n"
            "  corvane devices forget 02C0A5200004");
    }

    int run(CliContext& context) override {
        if (forget_->parsed()) return forget(context);
        DeviceFilter filter;
        if (!kind_.empty()) filter.kind = DeviceKindFromName(kind_);
        if (offline_ || online_) filter.online = online_;
        Inventory& inventory = RequireInventory(context);
        std::vector<DeviceRecord> devices;
        try {
            devices = inventory.devices(filter);
        } catch (const InventoryError& e) {
            throw CommandFailure(e.what());
        }
        if (context.json) {
            // One entry at a time: the same text as the whole list dumped at once, without holding
            // the list twice (as a tree and as text).
            context.out << "{\"devices\":[";
            for (size_t i = 0; i < devices.size(); ++i)
                context.out << (i ? "," : "") << JsonText(DeviceJson(devices[i]));
            context.out << "]}\n";
        } else {
            PrintDevices(context.out, devices, inventory.now());
        }
        return kExitOk;
    }

private:
    int forget(CliContext& context) {
        const std::string mac = MacText(ParseMac(macText_).data());
        Inventory& inventory = RequireInventory(context);
        bool forgotten = false;
        try {
            forgotten = inventory.forget(mac);
        } catch (const InventoryError& e) {
            throw CommandFailure(e.what());
        }
        if (!forgotten) throw CommandFailure(mac + " is not in the inventory");
        if (context.json)
            context.out << JsonText(Json{{"mac", mac}, {"forgotten", true}}) << "\n";
        else
            context.out << "forgot " << mac << "\n";
        return kExitOk;
    }

    std::string kind_;
    bool offline_ = false;
    bool online_ = false;
    CLI::App* forget_ = nullptr;
    std::string macText_;
};

}  // namespace

std::unique_ptr<Command> MakeDevicesCommand() { return std::make_unique<DevicesCommand>(); }
