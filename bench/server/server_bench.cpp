// The control server against the simulated fleet, each figure beside a baseline taken in the same
// run: a route from the line received to the request on the wire against the library's own routing
// call, the same while background scans run, an event fanned out to 64 sessions, 64 sessions of 100
// pipelined commands each, another session's commands while a salvo waits on a silent receiver, and
// the server's memory with 4096 devices. Run inside a private network
// namespace: unshare -n sh -c 'ip link set lo up && build/bin/server_bench [memory]'
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "net_asio.h"

#include "base/services.h"
#include "bench_process.h"
#include "commands/device_table.h"
#include "control_server.h"
#include "device_service.h"
#include "fleet.h"
#include "in_process_server.h"
#include "jobs/program_start.h"
#include "jobs/routing_update.h"
#include "line_client.h"
#include "netns_guard.h"
#include "worker.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;  // the simulator stamps requests with it
using Ms = std::chrono::duration<double, std::milli>;

// The same key and IV go into the server's config and into the simulated fleet's options, so both
// sides use one cipher setting.
const std::string kKey = "0123456789abcdef0123456789abcdef";
const std::string kIv = "fedcba9876543210";
// Port of the in-process servers; Memory uses kPort + 1 for its separate process.
constexpr unsigned short kPort = 6190;
// kRounds routes are timed in each RouteLatency phase. kSessions clients are used by FanOut and
// ManySessions, and each ManySessions client pipelines kCommands commands.
constexpr int kRounds = 40;
constexpr int kSessions = 64;
constexpr int kCommands = 100;
// The MAC-addressed group id set: the one request a silenced receiver ignores, so scans still find it.
constexpr int32_t kSetGroupIdCode = 80;

// Upper median of a sorted copy: 40 values give index 20, the 21st smallest.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
// Gives 0 for an empty vector, as Median does, so a phase that collected nothing still prints.
double Max(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// The file name carries the port, so the memory process's config and the in-process one are kept
// apart. The mode store and inventory paths point inside dir.
fs::path WriteConfig(const fs::path& dir, unsigned short port, int scanInterval) {
    const fs::path config = dir / ("corvane-" + std::to_string(port) + ".conf");
    std::ofstream(config) << "cipherKey = " << kKey << "\ncipherIv = " << kIv
                          << "\nmodeStorePath = " << (dir / "modes.xml").string()
                          << "\ninventoryPath = " << (dir / "inventory.sqlite").string()
                          << "\napiListen = 127.0.0.1:" << port << "\nscanInterval = " << scanInterval << "\n";
    return config;
}

// Two transmitters of different groups and a receiver routed to each in turn.
struct Route {
    // MACs as text of the first and last simulated transmitters, with their group ids in txGroup;
    // rx is the first receiver's MAC.
    std::string tx[2];
    int txGroup[2] = {};
    std::string rx;
};

// The library alone: the routing update the server runs for one receiver.
void LibraryRoute(DeviceFleet& fleet, const Route& route, std::vector<double>& toWire, std::vector<double>& whole) {
    // The routing call works on copies of both device tables, taken at this moment.
    const auto txTable = CopyDeviceTable(true), rxTable = CopyDeviceTable(false);
    const auto rxEntry = std::find_if(rxTable.begin(), rxTable.end(),
                                      [&](const DeviceInfo& e) { return MacText(e.macAddress) == route.rx; });
    if (rxEntry == rxTable.end()) return;
    // The receiver's current row with only its group changed to the second transmitter's, so the
    // update routes the receiver there.
    RoutingRow row = RoutingRowFor(*rxEntry);
    row.groupId = std::to_string(route.txGroup[1]);
    // Clearing the log first leaves only this call's requests for WireTime to stamp.
    fleet.clearRequestLog();
    const auto start = Clock::now();
    const auto report = RunRoutingUpdate({}, {row}, txTable, rxTable);
    const auto end = Clock::now();
    if (report.sent == 0) return;  // already there
    // WireTime may find no request; then only the whole-call time is kept, so the two vectors can
    // differ in length.
    if (const auto wire = WireTime(fleet)) toWire.push_back(Ms(*wire - start).count());
    whole.push_back(Ms(end - start).count());
}

void ServerRoute(DeviceFleet& fleet, LineClient& client, const Route& route, int round, std::vector<double>& toWire,
                 std::vector<double>& whole, int* failed) {
    fleet.clearRequestLog();
    const auto start = Clock::now();
    // round % 2 picks the transmitter. In the idle phase round is always 0, which routes back to
    // the first transmitter after LibraryRoute moved the receiver to the second.
    const auto answer = client.command("matrix set " + route.tx[round % 2] + " " + route.rx);
    const auto end = Clock::now();
    // A failed route is counted and printed but adds no sample to either vector.
    if (answer.back() != "ok") {
        ++*failed;
        std::fprintf(stderr, "  matrix set: %s\n", answer.back().c_str());
        return;
    }
    if (const auto wire = WireTime(fleet)) toWire.push_back(Ms(*wire - start).count());
    whole.push_back(Ms(end - start).count());
}

void RouteLatency(DeviceFleet& fleet, const Settings& settings, const Route& route) {
    std::vector<double> libWire, libWhole, srvWire, srvWhole, scanWire, scanWhole;
    int failed = 0;
    {
        // A scan interval of 9999 keeps this phase free of background scans; the explicit scan
        // fills the device tables.
        InProcessServer server(settings, kPort, 9999);
        LineClient client(kPort);
        client.command("scan");
        for (int round = 0; round < kRounds; ++round) {
            // To the second transmitter's group and back to the first's.
            LibraryRoute(fleet, route, libWire, libWhole);
            ServerRoute(fleet, client, route, 0, srvWire, srvWhole, &failed);
        }
    }
    {
        // Background scans back to back (every second, each about 2 s); the route lands at a random
        // point of one.
        InProcessServer server(settings, kPort, 1);
        // A new server each phase. This one's interval of 1 starts scans on its own, so no scan
        // command is sent.
        LineClient client(kPort);
        // A fixed seed, so the delays are the same on every run.
        std::mt19937 random(7);
        // Lets the first background scan start and find the devices before any routing.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        for (int round = 0; round < kRounds; ++round) {
            // Waits 100 to 999 ms before each route, so the routes land at varied points of a
            // scan.
            std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 900));
            // round + 1 continues the alternation. The idle phase left the first transmitter
            // routed, so round 0 here routes to the second.
            ServerRoute(fleet, client, route, round + 1, scanWire, scanWhole, &failed);
        }
    }
    // A difference of medians, not the median of the per-round differences.
    const double overhead = Median(srvWire) - Median(libWire);
    std::printf("matrix set, line sent -> request on the wire (median of %zu):\n", srvWire.size());
    std::printf("  library's routing call alone       %7.3f ms (whole call %.3f ms)\n", Median(libWire),
                Median(libWhole));
    std::printf(
        "  server, idle                       %7.3f ms (answer %.3f ms) = library + %.3f ms, %.2f x  [goal <= 1 "
        "ms over]\n",
        Median(srvWire), Median(srvWhole), overhead, Median(srvWire) / Median(libWire));
    std::printf("  server, background scan running    %7.3f ms median, %.3f ms worst of %zu  [goal < 100 ms]\n",
                Median(scanWire), Max(scanWire), scanWire.size());
    std::printf("  routes that failed                 %d\n", failed);
}

// Every session with notify on; one route; when each session has the notice, from the request on
// the wire, against the answer to the session that asked.
void FanOut(DeviceFleet& fleet, const Settings& settings, const Route& route) {
    InProcessServer server(settings, kPort, 9999);
    LineClient commander(kPort);
    // Only the commander scans; the watchers just turn notify on and read.
    commander.command("scan");
    std::vector<std::unique_ptr<LineClient>> watchers;
    for (int k = 0; k < kSessions; ++k) {
        watchers.push_back(std::make_unique<LineClient>(kPort));
        watchers.back()->command("notify on");
    }
    std::vector<double> answers, last, spread;
    int missing = 0;
    for (int round = 0; round < 10; ++round) {
        fleet.clearRequestLog();
        // (round + 1) % 2 starts at the second transmitter, because the last route in RouteLatency
        // (round 40) used the first.
        commander.send("matrix set " + route.tx[(round + 1) % 2] + " " + route.rx + "\r\n");
        // Time of each session's first route notice, empty until that notice is seen.
        std::vector<std::optional<Clock::time_point>> seen(kSessions);
        std::optional<Clock::time_point> answered;
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        size_t have = 0;
        // Ends when every watcher has its notice and the commander has its answer, or after 5 s.
        while ((have < seen.size() || !answered) && Clock::now() < deadline) {
            std::vector<pollfd> fds;
            for (const auto& w : watchers) fds.push_back({w->fd(), POLLIN, 0});
            fds.push_back({commander.fd(), POLLIN, 0});
            // The 100 ms timeout lets the deadline be checked even when nothing arrives.
            poll(fds.data(), fds.size(), 100);
            // One timestamp for everything read in this pass, so notices are dated to the moment
            // poll woke up.
            const auto now = Clock::now();
            for (int k = 0; k < kSessions; ++k) {
                // hasLine covers lines already buffered inside the client, which poll cannot
                // report.
                if (!(fds[k].revents & POLLIN) && !watchers[k]->hasLine()) continue;
                // Drains every complete line. Only the first "notify route " line of each session
                // counts, and other lines are dropped.
                while (auto text = watchers[k]->line(0))
                    if (!seen[k] && text->starts_with("notify route ")) {
                        seen[k] = now;
                        ++have;
                    }
            }
            // Any "ok" or "error..." line from the commander marks the answer; a later one
            // overwrites the time.
            if ((fds.back().revents & POLLIN) || commander.hasLine())
                while (auto text = commander.line(0))
                    if (*text == "ok" || text->starts_with("error")) answered = now;
        }
        const auto wire = WireTime(fleet);
        // A round without a wire time, an answer or every notice is left out of the figures. Only
        // missing notices are counted, so a round lost only for its answer adds 0.
        if (!wire || !answered || have < seen.size()) {
            missing += static_cast<int>(seen.size() - have);
            continue;
        }
        // Every seen entry is set here, because have equals its size. first and end give the
        // spread from the first notice to the last.
        Clock::time_point first = *seen[0], end = *seen[0];
        for (const auto& s : seen) {
            first = std::min(first, *s);
            end = std::max(end, *s);
        }
        // All three measures start at the request on the wire, not at the send.
        answers.push_back(Ms(*answered - *wire).count());
        last.push_back(Ms(end - *wire).count());
        spread.push_back(Ms(end - first).count());
    }
    std::printf("event to %d sessions (median of %zu routes), from the request on the wire:\n", kSessions, last.size());
    std::printf("  answer to the session that asked   %7.3f ms\n", Median(answers));
    std::printf(
        "  notice at the last of %d sessions  %7.3f ms (first to last %.3f ms, worst %.3f ms)  [goal <= 10 "
        "ms]\n",
        kSessions, Median(last), Median(spread), Max(last));
    std::printf("  notices missing                    %d\n", missing);
}

// Every session sends its commands at once; each answer must be the one for its own command, in
// order. A device get names the MAC it answers for; a ping answers pong.
void ManySessions(DeviceFleet& fleet, const Settings& settings, const std::vector<std::string>& macs) {
    InProcessServer server(settings, kPort, 9999);
    {
        // A short-lived session scans once so that device get can answer for the MACs; it closes
        // before any timing.
        LineClient c(kPort);
        c.command("scan");
    }
    // Connects the given number of sessions, sends each one its whole batch, then reads all
    // answers session by session. Returns the seconds taken, the lost count and the wrong count.
    auto run = [&](int sessions) {
        std::vector<std::unique_ptr<LineClient>> clients;
        for (int k = 0; k < sessions; ++k) clients.push_back(std::make_unique<LineClient>(kPort));
        // Timing starts after all connections are open and covers sending plus reading every
        // answer.
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < sessions; ++k) {
            std::string batch;
            for (int n = 0; n < kCommands; ++n)
                batch += n % 2 ? "ping\r\n" : "device get " + macs[(k + n) % macs.size()] + "\r\n";
            clients[k]->send(batch);
        }
        int wrong = 0, lost = 0;
        for (int k = 0; k < sessions; ++k)
            for (int n = 0; n < kCommands; ++n) {
                const auto lines = clients[k]->answer();
                // After a missing answer, the rest of that session's answers are not read.
                if (lines.back() == "error (no answer)") {
                    ++lost;
                    break;
                }
                // A ping must answer "ok pong". A device get must give two lines with its own MAC
                // in the first, which exposes an answer matched to the wrong command.
                const bool right =
                    n % 2 ? lines.back() == "ok pong"
                          : lines.size() == 2 && lines[0].find(macs[(k + n) % macs.size()]) != std::string::npos;
                if (!right) ++wrong;
            }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return std::make_tuple(seconds, lost, wrong);
    };
    const auto [one, lostOne, wrongOne] = run(1);
    const auto [all, lost, wrong] = run(kSessions);
    // Microseconds per command: one session's time over its 100 commands, and all sessions' time
    // over 6400.
    const double perOne = one / kCommands * 1e6, perAll = all / (kSessions * kCommands) * 1e6;
    std::printf("%d sessions x %d pipelined commands (half device get, half ping):\n", kSessions, kCommands);
    std::printf("  one session                        %7.1f us a command\n", perOne);
    std::printf("  %d sessions                        %7.1f us a command = %.2f x one session; %.0f ms in all\n",
                kSessions, perAll, perAll / perOne, all * 1000);
    std::printf("  lost %d, out of order or wrong %d  [goal 0, 0]\n", lost + lostOne, wrong + wrongOne);
    (void)fleet;
}

// One session's salvo to a receiver that never answers (each route waits out the exchange's time-out);
// meanwhile another session's device list, against the same on an idle server, and its single route.
void SalvoNeighbour(DeviceFleet& fleet, const Settings& settings, const Route& route, const SimDevice& silent,
                    const SimDevice& other) {
    constexpr int kSalvoRoutes = 5;
    // Silent with only kSetGroupIdCode listed. Set before the server starts and cleared after the
    // salvo.
    SimFaults faults;
    faults.silent = true;
    faults.codes = {kSetGroupIdCode};
    fleet.setFaults(silent.mac, faults);
    InProcessServer server(settings, kPort, 9999);
    // a sends the salvo; b sends every timed command, including the scan.
    LineClient a(kPort), b(kPort);
    b.command("scan");
    // Times one command on b, from sending it until its result arrives, and optionally keeps the
    // result text.
    auto timed = [&](const std::string& command, std::string* result = nullptr) {
        const auto start = std::chrono::steady_clock::now();
        const std::string last = b.result(command);
        if (result) *result = last;
        return Ms(std::chrono::steady_clock::now() - start).count();
    };
    std::vector<double> idle, busy;
    // 20 device lists on the idle server as the baseline.
    for (int k = 0; k < 20; ++k) idle.push_back(timed("device list"));
    // A transmitter of another group than the silent receiver's, so that every route is sent.
    const std::string tx = route.txGroup[0] != silent.groupId ? route.tx[0] : route.tx[1];
    std::string salvo = "matrix salvo";
    // Five routes of the same transmitter to the silent receiver, each of which waits out the
    // time-out.
    for (int k = 0; k < kSalvoRoutes; ++k) salvo += " " + tx + "=" + SimMacText(silent.mac);
    const auto salvoStart = std::chrono::steady_clock::now();
    // Sent without waiting, so a's answer stays pending while b is timed.
    a.send(salvo + "\r\n");
    // Gives the salvo time to begin before the busy samples are taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int k = 0; k < 20; ++k) {
        busy.push_back(timed("device list"));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::string routed;
    // Routes the other receiver from a transmitter whose group differs from its own, so the route
    // is sent while the salvo may still run.
    const double route1 = timed(
        "matrix set " + route.tx[other.groupId == route.txGroup[0] ? 1 : 0] + " " + SimMacText(other.mac), &routed);
    // No line on a yet means the salvo had not answered when the single route finished.
    const bool salvoStillRunning = !a.hasLine();
    // Waits up to 60 s for the salvo's answer; salvoMs then spans from its send to this point.
    const std::string salvoResult = a.answer(60000).back();
    const double salvoMs = Ms(std::chrono::steady_clock::now() - salvoStart).count();
    // Restores normal replies from the silenced receiver.
    fleet.setFaults(silent.mac, {});
    std::printf("another session's salvo of %d routes to a silent receiver (%.0f ms, \"%.30s...\"):\n", kSalvoRoutes,
                salvoMs, salvoResult.c_str());
    std::printf(
        "  device list meanwhile / idle       %7.3f ms / %.3f ms median, worst %.3f ms (%.2f x)  [goal <= 50 ms]\n",
        Median(busy), Median(idle), Max(busy), Median(busy) / Median(idle));
    std::printf("  a single route meanwhile           %7.1f ms (%s; salvo %s)  [goal: one exchange]\n", route1,
                routed.c_str(), salvoStillRunning ? "still running" : "had ended");
}

// Memory: corvane-server as a process against corvane-devsim, idle and after scanning 4096 devices.
long Kb(pid_t pid, const char* field) {
    // Parses the number after the field name in /proc/<pid>/status. For example, "VmRSS:   12345
    // kB" gives 12345, because stol skips the spaces and stops at " kB". Returns -1 if the field
    // is absent.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field)) return std::stol(line.substr(std::strlen(field)));
    return -1;
}

// Null when the port never accepts, which Memory reports as a start failure.
std::unique_ptr<LineClient> Connect(unsigned short port) {
    return WaitPort(port) ? std::make_unique<LineClient>(port) : nullptr;
}

void Memory(const fs::path& bin, const fs::path& dir) {
    // One above kPort, so this process listens on a different port from the in-process servers.
    constexpr unsigned short kMemPort = kPort + 1;
    const fs::path config = WriteConfig(dir / "memory", kMemPort, 9999);
    const std::vector<std::string> local = {"--local-ip", "127.0.0.1", "--mask", "255.0.0.0"};
    // 1024 transmitters and 3072 receivers: the 4096 devices the report names.
    const pid_t sim = Spawn(
        {(bin / "corvane-devsim").string(), "--config", config.string(), "--loopback", "--tx", "1024", "--rx", "3072"},
        dir / "memory" / "devsim.log");
    std::vector<std::string> args = {(bin / "corvane-server").string(), "--config", config.string()};
    args.insert(args.end(), local.begin(), local.end());
    const pid_t server = Spawn(args, dir / "memory" / "server.log");
    auto client = Connect(kMemPort);
    if (!client) {
        std::printf("memory: the server did not start (see %s)\n", (dir / "memory" / "server.log").c_str());
        Stop(server);
        Stop(sim);
        return;
    }
    // One answered command before the idle reading, so the figure describes a server that has
    // already served a session.
    client->command("ping");
    const long idle = Kb(server, "VmRSS:");
    std::string found;
    int scans = 0;
    // Up to five scans until all 4096 devices are reported; the scan count and last result are
    // printed either way.
    while (scans < 5 && found != "ok 1024 TX, 3072 RX") {
        found = client->command("scan").back();
        ++scans;
    }
    // status and device list run over the full table before the readings, so their memory is
    // included.
    client->command("status");
    client->command("device list");
    // VmHWM is the peak resident size since start; VmRSS is the current one.
    const long rss = Kb(server, "VmRSS:"), peak = Kb(server, "VmHWM:");
    std::printf("memory of corvane-server (a process of its own):\n");
    std::printf("  idle, no devices                   %7.1f MB\n", idle / 1024.0);
    std::printf(
        "  after scanning 4096 devices, status and device list: %.1f MB, peak %.1f MB = %.2f x idle (%d scans: "
        "%s)  [goal <= 40 MB]\n",
        rss / 1024.0, peak / 1024.0, static_cast<double>(peak) / idle, scans, found.c_str());
    // Closes the session before the server is stopped.
    client.reset();
    Stop(server);
    Stop(sim);
}

}  // namespace

int main(int argc, char** argv) {
    if (!testsupport::InPrivateNetns()) {
        std::fprintf(stderr,
                     "refusing to open device ports outside a private network namespace:\n"
                     "  unshare -n sh -c 'ip link set lo up && server_bench'\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    IptvSilenceLog();
    const fs::path bin = fs::absolute(argv[0]).parent_path();
    const fs::path dir = fs::temp_directory_path() / ("corvane-server-bench-" + std::to_string(getpid()));
    fs::create_directories(dir / "memory");

    // Memory first: the processes need the device ports this process takes next.
    Memory(bin, dir);
    // With the argument memory, the run ends after the memory report.
    if (argc > 1 && std::string(argv[1]) == "memory") {
        fs::remove_all(dir);
        return 0;
    }

    ProgramStart context;
    context.configPath = WriteConfig(dir, kPort, 9999).string();
    context.localIp = Ipv4{127, 0, 0, 1};
    context.mask = Ipv4{255, 0, 0, 0};
    // Every in-process server gets its settings from the config written for kPort.
    const Settings settings = context.settings();
    DeviceSession session(context);

    FleetOptions options;
    options.cipherKey = kKey;
    options.cipherIv = kIv;
    options.rebootDuration = std::chrono::milliseconds(0);
    DeviceFleet fleet(options);
    fleet.addDevices(MakeSimFleet(2, 8));
    std::string error;
    // If the simulator cannot start, the run ends with status 1 and the temporary directory is
    // left in place.
    if (!fleet.start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }
    std::vector<std::string> macs;
    Route route;
    std::vector<SimDevice> receivers;
    // Every device's MAC goes into macs. The first transmitter fills tx[0] and each later one
    // overwrites tx[1], so tx[1] is the last transmitter; rx is the first receiver.
    for (const SimDevice& d : fleet.devices()) {
        if (d.kind == SimKind::Rx) receivers.push_back(d);
        macs.push_back(SimMacText(d.mac));
        if (d.kind == SimKind::Tx) {
            const int k = route.tx[0].empty() ? 0 : 1;
            route.tx[k] = SimMacText(d.mac);
            route.txGroup[k] = d.groupId;
        } else if (route.rx.empty())
            route.rx = SimMacText(d.mac);
    }

    // The order matters: RouteLatency and FanOut alternate the same receiver's route, and each
    // starts from the transmitter the previous one left.
    RouteLatency(fleet, settings, route);
    FanOut(fleet, settings, route);
    ManySessions(fleet, settings, macs);
    // The last receiver is silenced, and the second is the other session's target.
    SalvoNeighbour(fleet, settings, route, receivers.back(), receivers[1]);
    fleet.stop();
    fs::remove_all(dir);
    return 0;
}
