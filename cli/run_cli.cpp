#include "run_cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <sstream>
#include <string_view>

#include "base/services.h"
#include "command.h"
#include "jobs/option_parse.h"
#include "json_output.h"
#include "protocol/text_escape.h"
#include "through_server.h"

namespace {

constexpr const char* kDescription =
    "corvane: find and control the TX and RX units of an HDMI-over-IP installation from the command line.\n"
    "Without --local-ip (or localIp in the configuration) it takes the address of the first wired\n"
    "Ethernet adapter, as the desktop application does, and broadcasts on that network.";

constexpr const char* kFooter =
    "Exit status: 0 success; 1 a device, file or port that cannot be used (no answer, a refusal, a\n"
    "missing or unreadable file, the reply ports held by another program); 2 bad usage (an unknown\n"
    "command or option, a value out of range). With --json every run prints one JSON object on\n"
    "standard output, failures included: {\"error\": \"...\"} when the command could not run, or its\n"
    "result, where \"failed\" lists the commands that failed (a fleet upgrade prints one event a line,\n"
    "the last its summary). Names and text from devices and files are shown with control characters\n"
    "escaped.\n"
    "While corvane-server on this PC holds the device ports, scan, set --name/--group and tx|rx IP\n"
    "show|set|reboot go through its local socket (localSocket); other device commands then fail naming\n"
    "the service. schedule always goes through the server: the schedules live there.\n"
    "Run `corvane COMMAND --help` for a command's options and examples.\n\n"
    "Try it against the simulator (in another terminal: corvane-devsim --loopback --tx 3 --rx 5):\n"
    "  corvane --local-ip 127.0.0.1 --mask 255.0.0.0 scan\n"
    "  corvane --local-ip 127.0.0.1 --mask 255.0.0.0 --json scan --kind tx\n"
    "  corvane --local-ip 127.0.0.1 --mask 255.0.0.0 set 02C0A5200004 --group 2";

// The message on standard error; with --json also the error object on standard output: a command
// that throws has printed nothing there.
int Fail(CliContext& context, int status, const std::string& message) {
    // Messages quote names and file text.
    context.err << "corvane: " << TerminalText(message) << "\n";
    if (context.json)
        context.out << JsonText(nlohmann::ordered_json{{"error", message}, {"exitStatus", status}}) << "\n";
    return status;
}

}  // namespace

int RunCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err, bool terminal) {
    CliContext context(out, err);
    context.terminal = terminal;
    std::string localIp;
    std::string mask;

    CLI::App app{kDescription, "corvane"};
    app.footer(kFooter);
    app.add_option("--config", context.configPath,
                   "configuration file with cipherKey, cipherIv, modeStorePath, inventoryPath, localIp and mask")
        ->type_name("FILE");
    app.add_option("--local-ip", localIp,
                   "use this local address instead of the configuration's localIp or choosing an adapter")
        ->type_name("A.B.C.D");
    app.add_option("--mask", mask,
                   "subnet mask for --local-ip (default 255.255.255.0); the broadcast address is "
                   "computed from the two")
        ->type_name("A.B.C.D");
    app.add_flag("--json", context.json, "machine-readable output on standard output");
    app.add_flag("-v,--verbose", context.verbose, "show the library's diagnostic lines on standard error");

    std::vector<std::unique_ptr<Command>> commands;
    commands.push_back(MakeScanCommand());
    commands.push_back(MakeSetCommand());
    commands.push_back(MakeGetCommand());
    commands.push_back(MakeNetCommand());
    commands.push_back(MakeModeCommand());
    commands.push_back(MakeDirectCommand(true));
    commands.push_back(MakeDirectCommand(false));
    commands.push_back(MakeUpgradeCommand());
    commands.push_back(MakeDevicesCommand());
    commands.push_back(MakeEventsCommand());
    commands.push_back(MakeBackupCommand());
    commands.push_back(MakeRestoreCommand());
    commands.push_back(MakeExportCommand());
    commands.push_back(MakeImportCommand());
    commands.push_back(MakeReplaceCommand());
    commands.push_back(MakeScheduleCommand());
    for (auto& command : commands) command->attach(app);

    // A parse that stops early (help, a bad option) has not stored the flags yet.
    const bool wantsJson =
        std::any_of(argv + 1, argv + argc, [](const char* a) { return std::string_view(a) == "--json"; });
    const auto help = [&](const CLI::Error& e) {
        if (!wantsJson) return app.exit(e, out, err);
        std::ostringstream text;
        const int status = app.exit(e, text, err);
        out << JsonText(nlohmann::ordered_json{{"help", text.str()}}) << "\n";
        return status;
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return help(e);
    } catch (const CLI::CallForAllHelp& e) {
        return help(e);
    } catch (const CLI::ParseError& e) {
        context.json = context.json || wantsJson;
        return Fail(context, kExitUsage, e.what());
    }

    if (context.verbose)
        IptvSetLogSink([&err](LogStream, std::string_view line) { err << line << std::flush; });
    else
        IptvSilenceLog();

    int status = kExitUsage;
    try {
        if (!mask.empty() && localIp.empty()) throw UsageError("--mask needs --local-ip");
        if (!localIp.empty()) context.localIp = ParseIpv4(localIp, "--local-ip");
        if (!mask.empty()) context.mask = ParseIpv4(mask, "--mask");
        const auto chosen = std::find_if(commands.begin(), commands.end(), [](auto& c) { return c->chosen(); });
        if (chosen == commands.end())
            throw UsageError(
                "a command is required: scan, set, get, net, mode, tx, rx, upgrade, devices, events, backup, "
                "restore, export, import, replace or schedule (see --help)");
        try {
            status = (*chosen)->run(context);
        } catch (const PortsHeld& held) {
            // corvane-server on this PC holds the ports: what it can do goes through it.
            status = RunThroughServer(context, (*chosen)->app(), held);
        }
    } catch (const UsageError& e) {
        status = Fail(context, kExitUsage, e.what());
    } catch (const CommandFailure& e) {
        status = Fail(context, kExitFailure, e.what());
    } catch (const std::exception& e) {
        // Whatever else went wrong is reported, never an abort.
        status = Fail(context, kExitFailure, std::string("unexpected failure: ") + e.what());
    } catch (...) {
        status = Fail(context, kExitFailure, "unexpected failure");
    }
    IptvSilenceLog();
    return status;
}
