// tx IP … and rx IP …: the setup pages' direct commands by the device's IPv4 address.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "actions/change_settings.h"
#include "command.h"
#include "inventory_record.h"
#include "jobs/device_restart.h"
#include "jobs/device_settings.h"
#include "jobs/direct_target.h"
#include "jobs/option_parse.h"
#include "jobs/routing_update.h"
#include "jobs/setting_table.h"
#include "json_output.h"
#include "protocol/text_escape.h"
#include "scan.h"
#include "settings_read.h"

namespace {

using Json = nlohmann::ordered_json;

SettingChange ParseAssignment(DirectFamily family, const std::string& assignment) {
    const auto equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0) throw UsageError("set: \"" + assignment + "\" is not KEY=VALUE");
    const std::string key = assignment.substr(0, equals);
    const DeviceSetting* setting = FindSetting(family, key);
    if (!setting || !setting->writable())
        throw UsageError("set: unknown key \"" + key + "\" for " + (family == DirectFamily::Tx ? "tx" : "rx") +
                         " (keys: " + SettingKeysText(family) + ")");
    std::string problem;
    const auto change = ParseSettingValue(*setting, assignment.substr(equals + 1), problem);
    if (!change) throw UsageError(key + ": " + problem);
    return *change;
}

std::string TextOf(const DeviceSettingsRecord& record, const char* key) {
    const DeviceSetting* setting = FindSetting(record.family, key);
    const auto value = setting ? record.value(*setting) : std::nullopt;
    return value ? SettingValueText(*value) : std::string();
}

// Nothing is sent to a device of the other kind: its codes from 256 up would change another setting.
// A MAC nobody has seen yet is looked up by one short scan, which also files it for next time.
void RequireKind(CliContext& context, DirectFamily wanted, const Ipv4& target, const std::string& where,
                 const std::string& noAnswer) {
    const KnownKindFn known = [&](const std::array<uint8_t, 6>& mac) -> std::optional<DirectFamily> {
        const auto kind = InventoryKindOf(context, MacText(mac.data()));
        if (!kind) return std::nullopt;
        return *kind == DeviceKind::Tx ? DirectFamily::Tx : DirectFamily::Rx;
    };
    DirectTargetCheck check = CheckDirectTarget(wanted, target.data(), known);
    if (check.verdict == DirectTargetVerdict::Unknown) {
        ScanDevices(context, 2, 0);
        check = CheckDirectTarget(wanted, target.data(), known);
    }
    const std::string ip = Ipv4Text(target.data());
    switch (check.verdict) {
        case DirectTargetVerdict::Matches: return;
        case DirectTargetVerdict::NoAnswer: throw CommandFailure(noAnswer + where);
        case DirectTargetVerdict::Unknown:
            throw CommandFailure(ip + " (" + MacText(check.mac.data()) +
                                 ") did not answer a scan, so whether it is a transmitter or a receiver is not "
                                 "known; nothing sent");
        case DirectTargetVerdict::OtherKind:
            throw CommandFailure(ip + " is " + DirectKindWords(check.kind) + " (" + MacText(check.mac.data()) +
                                 "), not " + DirectKindWords(wanted) + ": use `corvane " +
                                 (check.kind == DirectFamily::Tx ? "tx " : "rx ") + ip + " ...`; nothing sent");
    }
}

class DirectCommand final : public Command {
public:
    explicit DirectCommand(DirectFamily family) : family_(family) {}

    void attach(CLI::App& root) override {
        const bool isTx = family_ == DirectFamily::Tx;
        const std::string name = isTx ? "tx" : "rx";
        app_ = root.add_subcommand(name, isTx ? "Show and change one transmitter's settings by its IPv4 address"
                                              : "Show and change one receiver's settings by its IPv4 address");
        app_->add_option("IP", ipText_, "the device's IPv4 address (see `corvane scan`)")->required();
        app_->require_subcommand(1);
        show_ = app_->add_subcommand("show", "Read every setting the setup page reads");
        set_ = app_->add_subcommand("set", "Change settings; sends only what differs, stops at the first failure");
        set_->add_option("KEY=VALUE", assignments_, "settings to change")->required();
        if (isTx)
            set_->add_flag("--force", forceGroup_,
                           "let this transmitter take a group id another transmitter has (refused otherwise)");
        reboot_ = app_->add_subcommand("reboot", "Reboot the device");
        factoryReset_ =
            app_->add_subcommand("factory-reset", "Reset the device to its factory settings (no confirmation)");
        status_ = app_->add_subcommand(
            "status", isTx ? "Link, video lock and HDCP" : "Link, video lock, HDCP and the address of the TX shown");
        const std::string example = isTx ? "127.0.0.10" : "127.0.0.13";
        app_->footer("Keys for set (the same names as show prints):\n" + SettingsHelp(family_) +
                     "\nCommands are sent in the setup page's order; the first that fails ends the set\n" +
                     "(exit status 1, the failed command named); settings written before it stay written.\n\n" +
                     "Examples:\n  corvane " + name + " " + example + " show\n  corvane --json " + name + " " +
                     example + " show\n  corvane " + name + " " + example + " set name=\"Hall\" group=4" +
                     (isTx ? " bitrate-fhd=18000" : " osd=off") + "\n  corvane " + name + " " + example +
                     " status\n  corvane " + name + " " + example + " reboot");
    }

    int run(CliContext& context) override {
        const Ipv4 target = ParseIpv4(ipText_, "IP");
        std::vector<SettingChange> changes;
        if (set_->parsed())
            for (const std::string& a : assignments_) changes.push_back(ParseAssignment(family_, a));

        DeviceSession session(context);
        const bool isTx = family_ == DirectFamily::Tx;
        const std::string where = std::string(isTx ? "tx " : "rx ") + ipText_;
        const bool restart = reboot_->parsed() || factoryReset_->parsed();
        RequireKind(
            context, family_, target, where,
            restart ? (reboot_->parsed() ? "reboot failed: no answer from " : "factory reset failed: no answer from ")
            : status_->parsed() ? "status: no answer from "
                                : "no answer from ");
        if (restart) {
            const bool reboot = reboot_->parsed();
            const RestartKind kind = reboot ? RestartKind::Reboot : RestartKind::FactoryReset;
            if (!RunRestart(family_, kind, target.data()).accepted)
                throw CommandFailure((reboot ? "reboot" : "factory reset") + std::string(" failed: no answer from ") +
                                     where);
            if (const std::string mac = InventoryMacAt(context, Ipv4Text(target.data())); !mac.empty())
                RecordEvent(context, mac, reboot ? EventKind::Rebooted : EventKind::FactoryReset, {}, {});
            if (context.json)
                context.out << JsonText(Json{{"ok", true}}) << "\n";
            else
                context.out << (reboot ? "rebooting " : "factory reset sent to ") << where << "\n";
            return kExitOk;
        }
        if (status_->parsed()) return status(context, target, where);

        // The device's own answer names it best; the inventory's address is the fallback.
        const auto macOf = [&](const DeviceSettingsRecord& have) {
            std::string mac = TextOf(have, "mac");
            return mac.empty() ? InventoryMacAt(context, Ipv4Text(target.data())) : mac;
        };
        if (show_->parsed()) {
            const DeviceSettingsRecord have = ReadDeviceSettingsRecord(family_, target.data());
            if (!have.answered()) throw CommandFailure("no answer from " + where);
            const std::string mac = macOf(have);
            Json j = SettingsJson(have);
            if (!mac.empty()) {
                const SettingsRead read = SettingsReadOf(have);
                RecordSettings(context, mac, read.json, read.firmware, read.encoderFirmware);
            }
            if (context.json) {
                j["failed"] = FailedJson(have.failed);
                context.out << JsonText(j) << "\n";
            } else {
                PrintJsonAsLines(context.out, j);
            }
            if (have.failed.empty()) return kExitOk;
            context.err << "corvane: " << have.failed.size() << " settings could not be read from " << where << "\n";
            return kExitFailure;
        }

        SettingsChangeRequest request{family_,
                                      std::move(changes),
                                      KnownAddresses(context),
                                      KnownTransmitters(context),
                                      forceGroup_ ? GroupSharing::Forced : GroupSharing::Refused,
                                      InventoryLockCheck(context)};
        const SettingsChangeResult result = ChangeDeviceSettings(target.data(), request);
        switch (result.status) {
            case SettingsChangeStatus::NoAnswer:
            case SettingsChangeStatus::Stopped: throw CommandFailure("no answer from " + where);
            case SettingsChangeStatus::Unread:
                throw CommandFailure("cannot change " + result.why + ": its current value could not be read from " +
                                     where);
            case SettingsChangeStatus::Locked: throw CommandFailure("set: " + result.why + "; nothing sent");
            case SettingsChangeStatus::Rule:
                throw UsageError("set: " + result.why + (result.groupRule() ? " (--force allows it)" : "") +
                                 "; nothing sent");
            case SettingsChangeStatus::Written:
            case SettingsChangeStatus::Refused: break;
        }
        const SettingsWriteReport& report = result.report;
        if (const std::string mac = macOf(result.have); !mac.empty()) RecordSettingWrites(context, mac, result.edits);
        if (context.json) {
            Json j{{"sent", report.sent},
                   {"failed",
                    FailedJson(report.ok() ? std::vector<std::string>{} : std::vector<std::string>{report.failed})}};
            context.out << JsonText(j) << "\n";
        } else {
            for (const std::string& sent : report.sent) context.out << "ok      " << sent << "\n";
            if (!report.failed.empty()) context.out << "FAILED  " << report.failed << "\n";
            if (report.sent.empty() && report.ok()) context.out << "nothing to change\n";
        }
        if (!report.ok()) {
            context.err << "corvane: " << report.failed << " failed; later settings were not sent\n";
            return kExitFailure;
        }
        return kExitOk;
    }

private:
    int status(CliContext& context, const Ipv4& target, const std::string& where) const {
        const bool isTx = family_ == DirectFamily::Tx;
        const DeviceStatus s = isTx ? ReadTxStatus(target.data()) : ReadRxStatus(target.data());
        if (!s.ok) throw CommandFailure("status: no answer from " + where);
        Json j{{"link", s.lanStatus != 0 ? "Link Up" : "Link Down"},
               {"videoLock", s.videoLockMode != 0 ? "Lock" : "Unlock"},
               {"hdcp", s.videoHdcpMode != 0 ? "On" : "Off"}};
        if (!isTx) j["txAddress"] = Ipv4Text(s.txIpAddress.data());
        if (context.json) {
            context.out << JsonText(j) << "\n";
        } else {
            context.out << "link: " << j["link"].get<std::string>()
                        << "\nvideo lock: " << j["videoLock"].get<std::string>()
                        << "\nhdcp: " << j["hdcp"].get<std::string>() << "\n";
            if (!isTx) context.out << "tx address: " << j["txAddress"].get<std::string>() << "\n";
        }
        return kExitOk;
    }

    const DirectFamily family_;
    std::string ipText_;
    std::vector<std::string> assignments_;
    bool forceGroup_ = false;
    CLI::App* show_ = nullptr;
    CLI::App* set_ = nullptr;
    CLI::App* reboot_ = nullptr;
    CLI::App* factoryReset_ = nullptr;
    CLI::App* status_ = nullptr;
};

}  // namespace

std::unique_ptr<Command> MakeDirectCommand(bool isTx) {
    return std::make_unique<DirectCommand>(isTx ? DirectFamily::Tx : DirectFamily::Rx);
}
