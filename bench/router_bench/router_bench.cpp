// The router listener's push: a route made on the line protocol → the changed routing block at
// every router client, for 50 clients against one client in the same run (median and worst of the
// rounds). corvane-server and corvane-devsim run as processes. Run inside a private network
// namespace: unshare -n sh -c 'ip link set lo up && build/bin/router_bench'
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_process.h"
#include "line_client.h"
#include "netns_guard.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr unsigned short kApiPort = 6195;
// The router listener's port, written into the config below; every panel connects to it on
// loopback.
constexpr unsigned short kRouterPort = 9995;
// kRounds route changes are timed for each client count, and kClients is the larger count that is
// compared against a single panel.
constexpr int kRounds = 30;
constexpr int kClients = 50;

// A router client that only reads: it looks for the routing block's line for one output.
struct Panel {
    // The connected socket, or -1 until connect() runs; the destructor closes it.
    int fd = -1;
    // Holds bytes that are read but not yet matched. waitFor trims it past each match, so an old
    // routing block can never satisfy a later wait.
    std::string buffer;

    // Returns false if the connection fails; a socket that was made is still closed by the
    // destructor.
    bool connect() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kRouterPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // Reads until `text` has come (or the bound has passed); what came before it is dropped.
    bool waitFor(const std::string& text, Clock::time_point until) {
        for (;;) {
            // The buffer is checked before any read, so text that came in the same chunk as an
            // earlier match is found without waiting.
            if (const auto at = buffer.find(text); at != std::string::npos) {
                buffer.erase(0, at + text.size());
                return true;
            }
            // Milliseconds left to the deadline, truncated: with less than 1 ms left this is 0,
            // and the wait gives up instead of polling.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
            char chunk[4096];
            const ssize_t n = read(fd, chunk, sizeof chunk);
            // End of stream or a read error ends the wait as a failure.
            if (n <= 0) return false;
            buffer.append(chunk, static_cast<size_t>(n));
        }
    }
    ~Panel() {
        if (fd >= 0) close(fd);
    }
};

// Sorts a copy and takes the upper middle: with 30 rounds that is index 15, the 16th smallest. An
// empty vector gives 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// tx:N/rx:N of the devices at router input 0 and 1 and output 0, from `device list`.
struct Refs {
    std::string input[2];
    std::string output0;
    bool complete() const { return !input[0].empty() && !input[1].empty() && !output0.empty(); }
};

// Each line is taken to start with its ref and to carry " router=N". For example, "tx:3 ...
// router=1 ..." gives ref "tx:3" and index "1", which fills input[1]. Lines without the tag are
// skipped, and later matches overwrite earlier ones.
Refs RefsOf(const std::vector<std::string>& lines) {
    Refs refs;
    for (const std::string& line : lines) {
        const std::string ref = line.substr(0, line.find(' '));
        const auto at = line.rfind(" router=");
        if (at == std::string::npos) continue;
        // at + 8 skips the eight characters of " router=". If no space follows, find gives npos
        // and substr takes the rest of the line.
        const std::string index = line.substr(at + 8, line.find(' ', at + 8) - (at + 8));
        // The bool index == "1" converts to 0 or 1 and picks the input slot.
        if (ref.starts_with("tx:") && (index == "0" || index == "1")) refs.input[index == "1"] = ref;
        if (ref.starts_with("rx:") && index == "0") refs.output0 = ref;
    }
    return refs;
}

struct Figures {
    double median = 0, worst = 0;  // per round: when the last client had it
};

// Each round routes output 0 to the other input and waits until every panel has its block.
Figures Run(LineClient& line, const Refs& refs, int clients, int& input) {
    // Each panel gets a fresh connection and must receive its prelude before timing starts, so
    // connection setup is never part of a round.
    std::vector<Panel> panels(static_cast<size_t>(clients));
    for (Panel& p : panels)
        if (!p.connect() || !p.waitFor("END PRELUDE:\n\n", Clock::now() + std::chrono::seconds(10))) {
            std::printf("a router client got no prelude\n");
            return {};
        }
    std::vector<double> rounds;
    for (int round = 0; round < kRounds; ++round) {
        // Toggling makes every round a real change. main leaves output 0 on input 0, so the first
        // round routes to input 1, and input carries over between calls by reference.
        input = 1 - input;
        // For input 1 this is the block header followed by the line "0 1".
        const std::string expected = "VIDEO OUTPUT ROUTING:\n0 " + std::to_string(input) + "\n";
        const auto start = Clock::now();
        // Sent without waiting for the answer, so the clock covers the push to the panels.
        line.send("matrix set " + refs.input[input] + " " + refs.output0 + "\r\n");
        double last = 0;
        for (Panel& p : panels) {
            // All panels share one 10 s deadline counted from the start of the round.
            if (!p.waitFor(expected, start + std::chrono::seconds(10))) {
                const std::vector<std::string> answer = line.answer(2000);
                std::printf("round %d: a client did not see the change (%s; it had: %s)\n", round,
                            answer.empty() ? "no answer" : answer.back().c_str(), p.buffer.c_str());
                return {};
            }
            // Panels are read in turn, so this records when the change was seen on the last panel
            // read, an upper bound on when it arrived.
            last = std::max(last, Ms(Clock::now() - start).count());
        }
        // Reads the reply to this round's matrix set so that it is not left waiting when the next
        // round sends.
        line.answer();
        rounds.push_back(last);
    }
    // rounds holds kRounds entries here, because any failure has already returned.
    return {Median(rounds), *std::max_element(rounds.begin(), rounds.end())};
}

}  // namespace

int main(int, char** argv) {
    if (!testsupport::InPrivateNetns()) {
        std::fprintf(stderr,
                     "refusing to open device ports outside a private network namespace:\n"
                     "  unshare -n sh -c 'ip link set lo up && router_bench'\n");
        return 2;
    }
    // A write to a closed socket then fails with an error instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    const fs::path bin = fs::absolute(argv[0]).parent_path();
    // The process id keeps concurrent runs apart. The directory is removed only on success, so the
    // logs stay after a failure.
    const fs::path dir = fs::temp_directory_path() / ("corvane-router-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path config = dir / "corvane.conf";
    // scanInterval = 9999 keeps background scans out of the timed rounds; the devices are found by
    // the explicit scan below.
    std::ofstream(config) << "cipherKey = 0123456789abcdef0123456789abcdef\ncipherIv = fedcba9876543210\n"
                          << "modeStorePath = " << (dir / "modes.xml").string() << "\n"
                          << "inventoryPath = " << (dir / "inventory.sqlite").string() << "\n"
                          << "apiListen = 127.0.0.1:" << kApiPort << "\nscanInterval = 9999\n"
                          << "routerListen = 127.0.0.1:" << kRouterPort << "\n";
    // 2 transmitters and 3 receivers, which is exactly the count the scan loop below waits for.
    const pid_t sim =
        Spawn({(bin / "corvane-devsim").string(), "--config", config.string(), "--loopback", "--tx", "2", "--rx", "3"},
              dir / "devsim.log");
    const pid_t server = Spawn({(bin / "corvane-server").string(), "--config", config.string(), "--local-ip",
                                "127.0.0.1", "--mask", "255.0.0.0"},
                               dir / "server.log");
    int status = 1;
    // Both ports must accept connections before any command is sent; otherwise only the server log
    // is pointed to.
    if (WaitPort(kApiPort) && WaitPort(kRouterPort)) {
        LineClient line(kApiPort);
        std::string found;
        // Repeats the scan up to 5 times until it reports exactly 2 TX and 3 RX. A shortfall is
        // caught by the refs check that follows.
        for (int k = 0; k < 5 && found != "ok 2 TX, 3 RX"; ++k) found = line.result("scan");
        // Output 0 and inputs 0 and 1, once the listener has given the slots.
        Refs refs;
        // Up to 100 tries 50 ms apart, about 5 s, for the router indexes to appear in device list.
        for (int k = 0; k < 100 && !refs.complete(); ++k) {
            refs = RefsOf(line.command("device list"));
            if (!refs.complete()) usleep(50000);
        }
        if (!refs.complete()) {
            std::printf("the devices got no router indexes\n");
        } else {
            // Waits for this route to complete, so timing starts from input 0 and the first toggle
            // is a change.
            line.result("matrix set " + refs.input[0] + " " + refs.output0);
            int input = 0;
            // Both runs share one input variable, so the 50-client run continues from the route
            // the single client left.
            const Figures one = Run(line, refs, 1, input);
            const Figures many = Run(line, refs, kClients, input);
            std::printf("route on the line protocol -> routing block at every router client (%d rounds):\n", kRounds);
            std::printf("  1 client    median %6.2f ms, worst %6.2f ms\n", one.median, one.worst);
            std::printf("  %d clients  median %6.2f ms, worst %6.2f ms  = %.2f x one client (median)\n", kClients,
                        many.median, many.worst, one.median > 0 ? many.median / one.median : 0.0);
            // A failed Run returns zero figures, so both medians must be positive for the run to
            // succeed.
            status = one.median > 0 && many.median > 0 ? 0 : 1;
        }
    } else {
        std::printf("the server did not start (see %s)\n", (dir / "server.log").c_str());
    }
    Stop(server);
    Stop(sim);
    if (status == 0) fs::remove_all(dir);
    return status;
}
