// net: a device's address, mask, gateway and DHCP mode by MAC address; with options, the IP setup
// dialog's Update.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "actions/change_address.h"
#include "command.h"
#include "inventory_record.h"
#include "jobs/net_update.h"
#include "jobs/option_parse.h"
#include "jobs/routing_update.h"
#include "json_output.h"

namespace {

// The 12-byte ipSetup holds the address at offset 0, the mask at 4 and the gateway at 8. dhcp is
// true only for mode 1.
nlohmann::ordered_json SettingsJson(const NetSettings& s) {
    return {{"ip", Ipv4Text(s.ipSetup.data())},
            {"mask", Ipv4Text(s.ipSetup.data() + 4)},
            {"gateway", Ipv4Text(s.ipSetup.data() + 8)},
            {"dhcp", s.dhcpMode == 1}};
}

// Same byte layout as SettingsJson, written as text lines.
void PrintSettings(std::ostream& out, const NetSettings& s) {
    out << "ip: " << Ipv4Text(s.ipSetup.data()) << "\nmask: " << Ipv4Text(s.ipSetup.data() + 4)
        << "\ngateway: " << Ipv4Text(s.ipSetup.data() + 8) << "\ndhcp: " << (s.dhcpMode == 1 ? "on" : "off") << "\n";
}

class NetCommand final : public Command {
public:
    void attach(CLI::App& root) override {
        app_ = root.add_subcommand("net",
                                   "Read or change a device's IP address, mask, gateway and DHCP by its MAC address");
        app_->add_option("MAC", macText_, "the device's MAC address (TX or RX)")->required();
        // Options stay text until run, so ParseIpv4 and ParseOnOff can name the option in their
        // errors.
        app_->add_option("--ip", ip_, "new IPv4 address")->type_name("A.B.C.D");
        app_->add_option("--mask", mask_, "new subnet mask")->type_name("A.B.C.D");
        app_->add_option("--gateway", gateway_, "new gateway")->type_name("A.B.C.D");
        app_->add_option("--dhcp", dhcp_, "DHCP mode")->type_name("on|off");
        app_->footer(
            "Without options: prints the settings. With options: reads the settings, then sends only what\n"
            "differs: the address block (address, mask, gateway) first, then the DHCP mode. After an accepted\n"
            "address change the device is rebooted and corvane waits 2 s. Every command that failed is named;\n"
            "exit status 1 if any did. With --json, \"settings\" is read back from the device after the change\n"
            "(null when it does not answer yet, for example while it reboots).\n\n"
            "Examples:\n"
            "  corvane net 02C0A5200004\n"
            "  corvane net 02C0A5200004 --ip 127.0.0.77 --gateway 127.0.0.1\n"
            "  corvane net 02C0A5100001 --dhcp on");
    }

    // All options are parsed before the session opens, so a bad value fails without touching the
    // device.
    int run(CliContext& context) override {
        const Mac mac = ParseMac(macText_);
        std::optional<Ipv4> ip, mask, gateway;
        std::optional<bool> dhcp;
        if (ip_) ip = ParseIpv4(*ip_, "--ip");
        if (mask_) mask = ParseIpv4(*mask_, "--mask");
        if (gateway_) gateway = ParseIpv4(*gateway_, "--gateway");
        if (dhcp_) dhcp = ParseOnOff(*dhcp_, "--dhcp");

        DeviceSession session(context);
        const NetReadResult read = ReadNetSettings(mac.data());
        const bool addressChange = ip || mask || gateway;
        const bool change = addressChange || dhcp;
        // Builds, without throwing, the failure for a read that did not succeed. A non-zero
        // refusal is quoted as the device's status; zero means no answer.
        const auto unread = [&](const char* command, int refusal) {
            if (refusal != 0)
                return CommandFailure(std::string(command) + " failed: " + MacText(mac.data()) +
                                      " refused it with status " + std::to_string(refusal));
            return CommandFailure(std::string(command) + " failed: no answer from " + MacText(mac.data()));
        };
        // A change is compared with what was read, and one changed field writes the whole address
        // block: never act on values that were not read.
        if ((!change || addressChange) && !read.ipOk) throw unread("IptvRxGetIpAddress", read.ipRefusal);
        // No refusal status is passed for the DHCP read, so its failure is always reported as no
        // answer.
        if ((!change || dhcp) && !read.dhcpOk) throw unread("IptvRxGetDhcpMode", 0);
        if (!change) {
            if (context.json)
                context.out << JsonText(SettingsJson(read.settings)) << "\n";
            else
                PrintSettings(context.out, read.settings);
            return kExitOk;
        }

        NetSettings wanted = read.settings;
        if (ip) std::copy(ip->begin(), ip->end(), wanted.ipSetup.begin());
        if (mask) std::copy(mask->begin(), mask->end(), wanted.ipSetup.begin() + 4);
        if (gateway) std::copy(gateway->begin(), gateway->end(), wanted.ipSetup.begin() + 8);
        // Mode 1 is on and 0 is off, matching how SettingsJson reads it.
        if (dhcp) wanted.dhcpMode = *dhcp ? 1 : 0;
        // Gets the old and wanted settings plus the known addresses, and either refuses or returns
        // the report of what was sent.
        const AddressChangeResult changed = ChangeDeviceAddress(mac, read.settings, wanted, KnownAddresses(context));
        if (const auto& problem = changed.refusal) {
            // The refusal's field value indexes this table: 0 is --ip, 1 is --mask, 2 is
            // --gateway.
            static constexpr const char* kOptions[] = {"--ip", "--mask", "--gateway"};
            throw UsageError(std::string(kOptions[static_cast<size_t>(problem->field)]) + ": " + problem->message +
                             "; nothing sent");
        }
        const NetUpdateReport& report = changed.report;
        // Recorded before printing, with both the settings that were read and the ones wanted.
        RecordNetUpdate(context, MacText(mac.data()), read.settings, wanted, report);

        if (context.json) {
            // What the device holds now, not what was asked for; null when it does not answer (yet).
            const NetReadResult after = report.sent.empty() ? read : ReadNetSettings(mac.data());
            std::vector<std::string> failed;
            // A sent step counts as failed when report.failed holds its name followed by "
            // failed".
            for (const std::string& name : report.sent)
                if (std::find(report.failed.begin(), report.failed.end(), name + " failed") != report.failed.end())
                    failed.push_back(name);
            context.out << JsonText(nlohmann::ordered_json{{"mac", MacText(mac.data())},
                                                           {"sent", report.sent},
                                                           {"failed", FailedJson(failed)},
                                                           {"rebooted", report.rebooted},
                                                           {"settings", after.ok() ? SettingsJson(after.settings)
                                                                                   : nlohmann::ordered_json(nullptr)}})
                        << "\n";
        } else if (report.sent.empty()) {
            context.out << "nothing to change\n";
        } else {
            for (const std::string& name : report.sent) {
                const bool failed =
                    std::find(report.failed.begin(), report.failed.end(), name + " failed") != report.failed.end();
                context.out << (failed ? "FAILED  " : "ok      ") << name << "\n";
            }
        }
        // Each failure text also goes to the error stream, in JSON mode too.
        for (const std::string& failure : report.failed) context.err << "corvane: " << failure << "\n";
        return report.ok() ? kExitOk : kExitFailure;
    }

private:
    std::string macText_;
    std::optional<std::string> ip_, mask_, gateway_, dhcp_;
};

}  // namespace

std::unique_ptr<Command> MakeNetCommand() { return std::make_unique<NetCommand>(); }
