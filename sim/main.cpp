// corvane-devsim: runs a fleet of virtual TX and RX units until interrupted.
#include <ifaddrs.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>

#include "base/services.h"
#include "base/settings.h"
#include "fleet.h"
#include "fleet_file.h"

namespace {

struct Arguments {
    std::string config;
    std::string fleetFile;
    int tx = 0;
    int rx = 0;
    bool loopback = false;
    std::string firstAddress;
    std::vector<std::string> faults;
    std::string requestLog;
    std::string statusFile;
    int rebootMs = 3000;
    int upgradeMs = 3000;
    double duration = 0;
    bool allowRealNetwork = false;
    bool dumpFleet = false;
    bool verbose = false;
};

// Returns exit status 1, so main can end with return Fail(...).
int Fail(const std::string& message) {
    std::cerr << "corvane-devsim: " << message << "\n";
    return 1;
}

// Interfaces other than loopback and the test suite's veth ends ("cvt...") mean a real network.
std::string RealInterface() {
    ifaddrs* list = nullptr;
    // "?" is not empty, so when interfaces cannot be listed main treats the namespace as having a
    // real network and refuses to start.
    if (getifaddrs(&list) != 0) return "?";
    std::string found;
    for (ifaddrs* it = list; it && found.empty(); it = it->ifa_next) {
        const std::string name = it->ifa_name ? it->ifa_name : "";
        // An entry without a name sets found to "", which leaves the loop running, so unnamed
        // entries are in effect skipped. The first other name ends the search.
        if (name != "lo" && name.rfind("cvt", 0) != 0) found = name;
    }
    freeifaddrs(list);
    return found;
}

// Written beside the target and renamed over it, so a reader never sees half a file.
bool WriteAtomically(const std::string& path, const std::string& text) {
    // rename within one directory replaces the target in one step on POSIX.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << text;
        out.flush();
        // The stream state is checked after the flush, so a failed write returns false before the
        // target is touched.
        if (!out) return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// "MAC:switch" or "MAC:switch=value"; a bare switch means true.
bool ApplyFaultOption(std::vector<SimDevice>& fleet, const std::string& option, std::string* error) {
    // Takes the last colon before the first '=', so the MAC keeps its own colons and a value may
    // contain colons. In "02:C0:A5:10:00:01:silent" the colon at index 17 is chosen. Without '=',
    // find gives npos and the whole string is searched.
    const auto colon = option.rfind(':', option.find('='));
    if (colon == std::string::npos) {
        *error = "--fault wants MAC:SWITCH[=VALUE], got " + option;
        return false;
    }
    const auto mac = ParseSimMac(option.substr(0, colon));
    if (!mac) {
        *error = "--fault: not a MAC address in " + option;
        return false;
    }
    const std::string rest = option.substr(colon + 1);
    const auto equals = rest.find('=');
    const std::string key = rest.substr(0, equals);
    const std::string value = equals == std::string::npos ? "true" : rest.substr(equals + 1);
    // Only the first device with the MAC is changed. BuildFleet has already rejected duplicate
    // MACs by this point.
    for (SimDevice& d : fleet)
        if (d.mac == *mac) return SetSimFault(d, key, value, error);
    *error = "--fault: no device has MAC " + SimMacText(*mac);
    return false;
}

std::optional<std::vector<SimDevice>> BuildFleet(const Arguments& a, std::string* error) {
    std::vector<SimDevice> fleet;
    if (!a.fleetFile.empty()) {
        auto loaded = LoadSimFleetFile(a.fleetFile, error);
        if (!loaded) return std::nullopt;
        fleet = std::move(*loaded);
    }
    // Parsed even when no device is generated, so an invalid --first-address fails in every case.
    std::optional<SimIpv4> first = ParseSimIpv4(a.firstAddress.empty() ? "127.0.0.10" : a.firstAddress);
    if (!first) {
        *error = "--first-address: not an IPv4 address: " + a.firstAddress;
        return std::nullopt;
    }
    if (a.tx > 0 || a.rx > 0) {
        // Generated devices need an explicit choice of addresses: either --loopback or a
        // --first-address.
        if (!a.loopback && a.firstAddress.empty()) {
            *error = "generated devices need --loopback or --first-address";
            return std::nullopt;
        }
        const auto generated = MakeSimFleet(a.tx, a.rx, *first);
        fleet.insert(fleet.end(), generated.begin(), generated.end());
    }
    if (a.loopback) {
        for (size_t i = 0; i < fleet.size(); ++i) fleet[i].ip = SimIpv4Offset(*first, static_cast<uint32_t>(i));
    }
    std::set<SimMac> macs;
    for (const SimDevice& d : fleet) {
        if (!macs.insert(d.mac).second) {
            *error = "MAC " + SimMacText(d.mac) + " appears twice (the file's and a generated device?)";
            return std::nullopt;
        }
        if (d.ip == SimIpv4{}) {
            *error = "device " + SimMacText(d.mac) + " has no address (give \"ip\" or use --loopback)";
            return std::nullopt;
        }
    }
    for (const std::string& fault : a.faults)
        if (!ApplyFaultOption(fleet, fault, error)) return std::nullopt;
    return fleet;
}

}  // namespace

// Steps run in order: parse, build the fleet, dump or check the network, load the cipher settings,
// block the stop signals, start the fleet, then poll until a signal or the duration ends.
int main(int argc, char** argv) {
    Arguments a;
    CLI::App app{
        "Simulates a network of TX and RX units: answers discovery, MAC-addressed and direct commands and\n"
        "firmware uploads over UDP 9002 and TCP 9001, replying to the PC's ports 9011/9012.\n"
        "Run it on loopback (--loopback) or inside a private network namespace, never on a real network.",
        "corvane-devsim"};
    app.add_option("--config", a.config, "configuration file with cipherKey and cipherIv (default: the user's)");
    app.add_option("--fleet", a.fleetFile, "JSON fleet description: {\"devices\": [{\"kind\": \"tx\", \"mac\": ...}]}")
        ->check(CLI::ExistingFile);
    app.add_option("--tx", a.tx, "add N generated transmitters")->check(CLI::Range(0, 4096));
    app.add_option("--rx", a.rx, "add N generated receivers")->check(CLI::Range(0, 4096));
    app.add_flag("--loopback", a.loopback,
                 "devices take 127.0.0.10 and up, and only senders on 127.0.0.0/8 get answers");
    app.add_flag("--allow-real-network", a.allowRealNetwork,
                 "without --loopback, run even though this namespace has real interfaces (answers any PC there)");
    app.add_option("--first-address", a.firstAddress,
                   "address of the first device when generating or with --loopback (default 127.0.0.10)");
    app.add_option("--fault", a.faults,
                   "MAC:SWITCH[=VALUE], repeatable; switches: silent, dropNext=N, replyDelayMs=N, deviceError,\n"
                   "corruptHeaderChecksum, corruptDataChecksum, foreignReplyFirst, truncateReplyTo=N,\n"
                   "ipReadStatus=N, refuseChunkStatus=N, refuseChunkOffset=N, upgradeFails,\n"
                   "noLinkAfterFactoryReset, codes=[C,...] (limit the switches to these request codes)");
    app.add_option(
        "--request-log", a.requestLog,
        "append every request as a JSON line (time, device, transport, sender, code, payload); - for stdout");
    app.add_option("--status", a.statusFile,
                   "keep this file holding every device's current state (fleet file format), rewritten after "
                   "requests");
    app.add_option("--reboot-ms", a.rebootMs, "link-down time after reboot or factory reset")
        ->check(CLI::Range(0, 600000))
        ->capture_default_str();
    app.add_option("--upgrade-ms", a.upgradeMs, "time the upgrade state reads 1 after the last chunk")
        ->check(CLI::Range(0, 600000))
        ->capture_default_str();
    app.add_option("--duration", a.duration, "stop after this many seconds (default: until interrupted)")
        ->check(CLI::NonNegativeNumber);
    app.add_flag("--dump-fleet", a.dumpFleet, "print the fleet as a JSON fleet description and exit");
    app.add_flag("--verbose", a.verbose, "write the library's packet diagnostics to the standard output");
    app.footer(
        "Fleet file keys per device: kind (tx|rx, required), mac (required), name, ip, mask, gateway, dhcp,\n"
        "group, id, commandPort, statusBytes [3], baud, streaming (0|1), link, videoLock, hdcp, firmware;\n"
        "RX: screen (0|1), infoDisplay (0-2), txAddress (default: the TX of its group);\n"
        "TX: encoderFirmware, bitrates [FHD, HD, SD kbps], downscaleFullHd (0-2), downscaleHd (1|2),\n"
        "outputPath (0-3); faults {the --fault switches}. --dump-fleet writes a complete example.\n"
        "Prints a ready line on standard error once both ports are bound; stops on SIGINT or SIGTERM.");
    // Returns from main on a parse error or --help.
    CLI11_PARSE(app, argc, argv);

    std::string error;
    auto fleetDevices = BuildFleet(a, &error);
    if (!fleetDevices) return Fail(error);
    if (fleetDevices->empty()) return Fail("no devices: give --tx, --rx or --fleet");
    // Runs before the network check and the settings load, so a dump works anywhere without a
    // configuration.
    if (a.dumpFleet) {
        std::cout << SimFleetJson(*fleetDevices);
        return 0;
    }
    if (!a.loopback && !a.allowRealNetwork) {
        const std::string real = RealInterface();
        if (!real.empty())
            return Fail("without --loopback the fleet answers every sender, and interface " + real +
                        " is a real network: run it in a private network namespace, or use --loopback");
    }
    const SettingsResult settings = LoadSettings(a.config);
    if (!settings.settings) return Fail(settings.error);
    if (!a.verbose) IptvSilenceLog();

    FleetOptions options;
    options.cipherKey = settings.settings->cipherKey;
    options.cipherIv = settings.settings->cipherIv;
    options.loopbackOnly = a.loopback;
    options.rebootDuration = std::chrono::milliseconds(a.rebootMs);
    options.upgradeDuration = std::chrono::milliseconds(a.upgradeMs);
    // "-" is mapped to /dev/stdout, so the log opens like any file.
    options.requestLogPath = a.requestLog == "-" ? "/dev/stdout" : a.requestLog;

    // Signals are taken by sigtimedwait below, not by a handler.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Must come before the fleet starts its threads. Threads inherit the mask, so SIGINT and
    // SIGTERM stay pending for sigtimedwait instead of taking their default action in some thread.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    DeviceFleet fleet(options);
    fleet.addDevices(*fleetDevices);
    // A start failure, such as a port already bound, exits with status 1.
    if (!fleet.start(&error)) return Fail(error);

    int tx = 0;
    // The bool adds 1 per transmitter, and the receivers are the remainder.
    for (const SimDevice& d : *fleetDevices) tx += d.kind == SimKind::Tx;
    std::fprintf(stderr, "corvane-devsim: %d TX and %d RX ready (TCP 9001, UDP 9002)\n", tx,
                 static_cast<int>(fleetDevices->size()) - tx);
    for (const SimDevice& d : *fleetDevices)
        std::fprintf(stderr, "  %s %-32s %-15s group %u id %u\n", d.kind == SimKind::Tx ? "TX" : "RX", d.name.c_str(),
                     SimIpv4Text(d.ip).c_str(), d.groupId, d.deviceId);

    // Wakes twice a second to refresh the status file; otherwise only signals and --duration matter.
    using Clock = std::chrono::steady_clock;
    const auto until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(a.duration));
    // Starts at SIZE_MAX, so the first pass always writes the status file, even before any
    // request.
    size_t written = static_cast<size_t>(-1);
    bool statusFailed = false;
    for (;;) {
        // The file is rewritten only when the request count changed. A failed write is reported
        // once, but later passes keep trying.
        if (!a.statusFile.empty() && fleet.requestCount() != written) {
            written = fleet.requestCount();
            if (!WriteAtomically(a.statusFile, SimFleetJson(fleet.devices())) && !statusFailed) {
                std::fprintf(stderr, "corvane-devsim: cannot write %s\n", a.statusFile.c_str());
                statusFailed = true;
            }
        }
        auto slice = std::chrono::milliseconds(500);
        if (a.duration > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0) break;
            // Shortened to the time left: with 1.2 s left the slices run 500, 500, 200 ms, then
            // the loop breaks.
            slice = std::min(slice, left);
        }
        // 500 ms becomes {0 s, 500000000 ns}.
        const timespec wait{static_cast<time_t>(slice.count() / 1000),
                            static_cast<long>(slice.count() % 1000) * 1000000};
        // A caught signal returns its positive number. A time-out or interruption returns -1 and
        // the loop continues.
        if (sigtimedwait(&stopSignals, nullptr, &wait) > 0) break;
    }
    fleet.stop();
    return 0;
}
