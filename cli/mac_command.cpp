// set and get: name, group id and device id of one device by its MAC address.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "actions/set_device_fields.h"
#include "command.h"
#include "commands/mac_commands.h"
#include "inventory_record.h"
#include "jobs/option_parse.h"
#include "jobs/routing_update.h"
#include "json_output.h"
#include "protocol/text_escape.h"
#include "set_output.h"

namespace {

// Passed as the target of every Get call in GetCommand; the device itself is named by the MAC
// passed alongside.
constexpr uint8_t kBroadcastTarget[4] = {255, 255, 255, 255};
// Upper bound for --group; it equals the largest uint16_t, so the cast in SetCommand::run cannot
// wrap.
constexpr long kMaxGroupId = 65535;
constexpr long kMaxDeviceId = 255;  // one byte on the wire

// Parses the set options and checks them before any device traffic. It then hands one
// DeviceFieldsRequest to SetDeviceFields and reports each command that came back.
class SetCommand final : public Command {
public:
    void attach(CLI::App& root) override {
        app_ = root.add_subcommand("set", "Set a device's name, group id or device id by its MAC address");
        app_->add_option("MAC", macText_, "the device's MAC address, e.g. 001A2B3C4D5E or 00:1A:2B:3C:4D:5E")
            ->required();
        // The three fields are optional strings so run can tell an absent option from a given one.
        // Group and device id stay text until ParseNumber checks them and names the option in its
        // error.
        app_->add_option("--name", name_, "new name: 1 to 32 bytes of UTF-8, no control characters");
        app_->add_option("--group", group_, "new group id, 0 to 65535 (a receiver shows the TX of its group)");
        app_->add_option("--device-id", deviceId_, "new device id, 0 to 255");
        app_->add_flag("--force", forceGroup_,
                       "let a transmitter take a group id another transmitter has (refused otherwise)");
        AddKindOption(*app_, kind_, false, "which command family to use: tx or rx (default rx; same on the wire)");
        app_->footer(
            "Sends one MAC-addressed command per given field (name, group id, device id in that order)\n"
            "and stops at nothing: every given field is tried. Exit status 1 if any command failed.\n"
            "A transmitter's group id (--kind tx, or a MAC a scan or the inventory knows as a transmitter)\n"
            "that another known transmitter has is refused and nothing is sent, unless --force.\n\n"
            "Examples:\n"
            "  corvane set 02C0A5100001 --kind tx --name \"Lobby camera\"\n"
            "  corvane set 02:C0:A5:20:00:06 --group 2");
    }

    // Everything that needs no device is checked first: the MAC, the number ranges, that some
    // field is given, and the name. A usage error therefore never opens a session.
    int run(CliContext& context) override {
        const Mac mac = ParseMac(macText_);
        const bool isTx = kind_ == "tx";
        std::optional<uint16_t> group;
        std::optional<uint8_t> deviceId;
        // ParseNumber rejects anything outside 0..65535 before the narrowing cast; for example
        // "70000" fails here.
        if (group_) group = static_cast<uint16_t>(ParseNumber(*group_, 0, kMaxGroupId, "--group"));
        if (deviceId_) deviceId = static_cast<uint8_t>(ParseNumber(*deviceId_, 0, kMaxDeviceId, "--device-id"));
        // Checked after parsing, so an out-of-range --group reports its own range error rather
        // than this one.
        if (!name_ && !group && !deviceId) throw UsageError("set: give at least one of --name, --group, --device-id");

        DeviceFieldsRequest request;
        request.isTx = isTx;
        request.mac = mac;
        request.fields = {name_, group, deviceId};
        // Without --force, a group id shared with another known transmitter is refused; --force
        // lets it through.
        request.sharing = forceGroup_ ? GroupSharing::Forced : GroupSharing::Refused;
        // A name is refused before the session opens; a group id needs the transmitters known.
        if (std::string problem; name_ && !ParseDeviceName(*name_, &problem)) throw UsageError("--name: " + problem);

        // The session object lives until run returns, so it spans the lookups and all commands
        // below.
        DeviceSession session(context);
        // The transmitter list and the lock check are gathered only when a group id is set. For a
        // name or device id alone, the request keeps its defaults.
        if (group) {
            request.knownTransmitters = KnownTransmitters(context);
            request.receiverLocked = InventoryLockCheck(context);
        }
        const DeviceFieldsResult result = SetDeviceFields(request);
        // A locked result and any other refusal both stop before anything is sent. Only the lock
        // becomes a CommandFailure; the rest are UsageErrors, with the --force hint when groupRule
        // marks a shared group id.
        if (result.locked) throw CommandFailure("set: " + result.refusal + "; nothing sent");
        if (!result.refusal.empty())
            throw UsageError("set: " + result.refusal + (result.groupRule ? " (--force allows it)" : "") +
                             "; nothing sent");
        SetOutput output(context);
        RoutingUpdateReport report;
        // Each command result goes both to the printed output and to the routing report, so what
        // is recorded matches what is shown.
        for (const RoutingCommandResult& r : result.results) {
            report.results.push_back(r);
            output.add(r.command, r.ok, "no answer from " + MacText(mac.data()) + "?");
        }
        RecordRouting(context, report);
        // The exit status comes from SetOutput, which was given every command's ok flag.
        return output.finish(MacText(mac.data()));
    }

private:
    std::string macText_;
    std::optional<std::string> name_;
    std::optional<std::string> group_;
    std::optional<std::string> deviceId_;
    std::string kind_ = "rx";
    bool forceGroup_ = false;
};

// Reads the three fields one command at a time and prints them as text or JSON. The first command
// that does not answer ends the run.
class GetCommand final : public Command {
public:
    void attach(CLI::App& root) override {
        app_ = root.add_subcommand("get", "Read a device's name, group id and device id by its MAC address");
        app_->add_option("MAC", macText_, "the device's MAC address")->required();
        AddKindOption(*app_, kind_, false, "which command family to use: tx or rx (default rx; same on the wire)");
        app_->footer(
            "Exit status 1 when the device does not answer (no device with that MAC).\n\n"
            "Examples:\n"
            "  corvane get 02C0A5200004\n"
            "  corvane --json get 02C0A5100001 --kind tx");
    }

    int run(CliContext& context) override {
        const Mac mac = ParseMac(macText_);
        const bool isTx = kind_ == "tx";
        DeviceSession session(context);
        // Zero-filled before the read; NameFieldText later turns the whole kDeviceNameSize field
        // into text.
        uint8_t name[kDeviceNameSize] = {};
        uint16_t group = 0;
        // Held as uint16_t, which streams and serialises as a number.
        uint16_t deviceId = 0;
        const char* family = isTx ? "IptvTx" : "IptvRx";
        // Any non-zero result throws with a message such as "IptvRxGetGroupId failed", so no later
        // Get is tried once one fails.
        const auto require = [&](int result, const char* command) {
            if (result != 0)
                throw CommandFailure(std::string(family) + command + " failed: no answer from " + MacText(mac.data()));
        };
        require(isTx ? IptvTxGetDeviceName(kBroadcastTarget, name, mac.data())
                     : IptvRxGetDeviceName(kBroadcastTarget, name, mac.data()),
                "GetDeviceName");
        require(isTx ? IptvTxGetGroupId(kBroadcastTarget, &group, mac.data())
                     : IptvRxGetGroupId(kBroadcastTarget, &group, mac.data()),
                "GetGroupId");
        require(isTx ? IptvTxGetDeviceId(kBroadcastTarget, &deviceId, mac.data())
                     : IptvRxGetDeviceId(kBroadcastTarget, &deviceId, mac.data()),
                "GetDeviceId");
        const std::string nameText = NameFieldText(name, sizeof name);
        if (context.json) {
            context.out << JsonText(nlohmann::ordered_json{{"mac", MacText(mac.data())},
                                                           {"name", nameText},
                                                           {"groupId", group},
                                                           {"deviceId", deviceId}})
                        << "\n";
        } else {
            // The name goes through TerminalText in text mode only; JSON output carries it
            // unchanged for JsonText.
            context.out << "mac: " << MacText(mac.data()) << "\nname: " << TerminalText(nameText)
                        << "\ngroup: " << group << "\ndevice-id: " << deviceId << "\n";
        }
        return kExitOk;
    }

private:
    std::string macText_;
    std::string kind_ = "rx";
};

}  // namespace

// Factories that hand each command to its caller as a Command.
std::unique_ptr<Command> MakeSetCommand() { return std::make_unique<SetCommand>(); }
std::unique_ptr<Command> MakeGetCommand() { return std::make_unique<GetCommand>(); }
