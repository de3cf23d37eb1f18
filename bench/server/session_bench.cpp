// The control server's sessions under clients that misbehave, corvane-server as a process of its
// own so its memory is its own:
//  - 200 sessions that never read, each sending `help` until the server stops reading it: the
//    server's RSS at the peak and after they close against idle, and a fresh session's `ping`
//    throughout against the same `ping` on the idle server;
//  - 300 connections that never log in (token set), from one address and from 38: how long until
//    a fresh client has logged in and routed, from another address and from the same one.
// Run inside a private network namespace: unshare -n sh -c 'ip link set lo up && build/bin/session_bench'
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "netns_guard.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

const std::string kKey = "0123456789abcdef0123456789abcdef";
const std::string kIv = "fedcba9876543210";
const std::string kToken = "bench-token";
constexpr unsigned short kReaderPort = 6195;
constexpr unsigned short kLoginPort = 6196;
constexpr int kNonReaders = 200;
constexpr int kSilent = 300;
// Generated fleet of 2 TX and 4 RX.
const char* const kRoute = "matrix set 02C0A5100002 02C0A5200003";

long RssKb(pid_t pid, const char* field = "VmRSS:") {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field)) return std::stol(line.substr(std::strlen(field)));
    return -1;
}

double Mb(long kb) { return kb / 1024.0; }

int Connect(unsigned short port, const std::string& source, bool smallBuffers = false) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (smallBuffers) {
        // What the server sends piles up on its side, not in this client's kernel buffers.
        const int size = 4096;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    }
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// The closing ok/error line of one answer, within the time; empty when none came.
std::string Answer(int fd, std::string& buffer, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        for (size_t eol; (eol = buffer.find("\r\n")) != std::string::npos;) {
            std::string line = buffer.substr(0, eol);
            buffer.erase(0, eol + 2);
            if (line == "ok" || line.starts_with("ok ") || line.starts_with("error ")) return line;
        }
        const int left =
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) return {};
        char chunk[4096];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return {};
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

std::string Command(int fd, std::string& buffer, const std::string& text, int timeoutMs = 10000) {
    const std::string line = text + "\r\n";
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return {};
    return Answer(fd, buffer, timeoutMs);
}

struct Probe {
    int fd = -1;
    std::string buffer;
    std::vector<double> ms;
    void ping() {
        const auto start = Clock::now();
        const std::string got = Command(fd, buffer, "ping", 5000);
        ms.push_back(got == "ok pong" ? Ms(Clock::now() - start).count() : 5000.0);
    }
};

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double Max(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

fs::path WriteConfig(const fs::path& dir, unsigned short port, const std::string& token) {
    const fs::path config = dir / ("corvane-" + std::to_string(port) + ".conf");
    std::ofstream(config) << "cipherKey = " << kKey << "\ncipherIv = " << kIv
                          << "\nmodeStorePath = " << (dir / "modes.xml").string()
                          << "\ninventoryPath = " << (dir / ("inventory-" + std::to_string(port) + ".sqlite")).string()
                          << "\napiListen = 127.0.0.1:" << port << "\nscanInterval = 9999\n"
                          << (token.empty() ? "" : "apiToken = " + token + "\n");
    return config;
}

pid_t StartServer(const fs::path& bin, const fs::path& config, const fs::path& log) {
    return Spawn({(bin / "corvane-server").string(), "--config", config.string(), "--local-ip", "127.0.0.1", "--mask",
                  "255.0.0.0"},
                 log);
}

void NonReaders(const fs::path& bin, const fs::path& dir) {
    const pid_t server = StartServer(bin, WriteConfig(dir, kReaderPort, ""), dir / "non-readers.log");
    if (!WaitPort(kReaderPort)) {
        std::printf("non-readers: the server did not start\n");
        Stop(server);
        return;
    }
    Probe probe;
    probe.fd = Connect(kReaderPort, "127.0.0.2");
    for (int k = 0; k < 60; ++k) {
        probe.ping();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double idlePing = Median(probe.ms), idleWorst = Max(probe.ms);
    probe.ms.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long idle = RssKb(server);

    std::vector<int> hogs;
    for (int k = 0; k < kNonReaders; ++k) {
        const int fd = Connect(kReaderPort, "127.0.1." + std::to_string(1 + k % 200), true);
        if (fd < 0) continue;
        fcntl(fd, F_SETFL, O_NONBLOCK);
        hogs.push_back(fd);
    }
    std::string chunk;
    for (int k = 0; k < 1000; ++k) chunk += "help\r\n";
    std::vector<bool> stopped(hogs.size(), false);
    std::vector<size_t> sent(hogs.size(), 0);
    long peak = idle;
    const auto start = Clock::now();
    size_t open = hogs.size();
    // Round robin until the server reads none of them; a session it closed counts as stopped.
    while (open > 0 && Clock::now() - start < std::chrono::seconds(60)) {
        bool any = false;
        for (size_t k = 0; k < hogs.size(); ++k) {
            if (stopped[k]) continue;
            const ssize_t n = send(hogs[k], chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n > 0) {
                sent[k] += static_cast<size_t>(n);
                any = true;
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                stopped[k] = true;
                --open;
            }
        }
        probe.ping();
        peak = std::max(peak, RssKb(server));
        if (!any) {
            // Nothing went out in a whole round: give the server a moment, then try once more.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            bool moved = false;
            for (size_t k = 0; k < hogs.size() && !moved; ++k)
                moved = !stopped[k] && send(hogs[k], "help\r\n", 6, MSG_NOSIGNAL) > 0;
            if (!moved) break;
        }
    }
    const double fillSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (int k = 0; k < 20; ++k) {
        probe.ping();
        peak = std::max(peak, RssKb(server));
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    size_t total = 0;
    for (const size_t s : sent) total += s;
    const std::vector<double> during = probe.ms;
    for (const int fd : hogs) close(fd);
    probe.ms.clear();
    for (int k = 0; k < 20; ++k) {
        probe.ping();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const long after = RssKb(server);
    std::printf("%d sessions that never read, each sending help until the server stops reading it:\n",
                static_cast<int>(hogs.size()));
    std::printf("  stopped after %.1f MB of lines in all (%.0f KB a session), %.1f s\n", total / 1048576.0,
                total / 1024.0 / std::max<size_t>(hogs.size(), 1), fillSeconds);
    std::printf(
        "  server RSS idle %.1f MB, peak %.1f MB (+%.1f MB) [goal <= +100 MB], after they closed %.1f MB "
        "(+%.1f MB) [goal <= +20 MB]\n",
        Mb(idle), Mb(peak), Mb(peak - idle), Mb(after), Mb(after - idle));
    std::printf(
        "  a fresh session's ping meanwhile: median %.2f ms, worst %.2f ms of %zu / idle median %.2f ms, worst "
        "%.2f ms of 60 (the machine's own stalls) [goal worst <= 50 ms]\n",
        Median(during), Max(during), during.size(), idlePing, idleWorst);
    close(probe.fd);
    Stop(server);
}

// Until a fresh client from `source` has a session, has logged in and has routed; seconds from `since`.
std::optional<double> LoginAndRoute(const std::string& source, Clock::time_point since) {
    while (Clock::now() - since < std::chrono::seconds(30)) {
        const int fd = Connect(kLoginPort, source);
        std::string buffer;
        if (fd >= 0 && Command(fd, buffer, "login " + kToken) == "ok") {
            const std::string routed = Command(fd, buffer, kRoute);
            close(fd);
            if (routed != "ok") {
                std::printf("  route: %s\n", routed.c_str());
                return std::nullopt;
            }
            return std::chrono::duration<double>(Clock::now() - since).count();
        }
        if (fd >= 0) close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

void Silent(const fs::path& bin, const fs::path& dir, int addresses, const std::string& freshSource) {
    const pid_t server = StartServer(bin, WriteConfig(dir, kLoginPort, kToken), dir / "silent.log");
    if (!WaitPort(kLoginPort)) {
        std::printf("silent: the server did not start\n");
        Stop(server);
        return;
    }
    {
        // A scan of its own first: routes sent while the start-up scan runs would keep stopping it.
        const int fd = Connect(kLoginPort, "127.0.0.2");
        std::string buffer;
        Command(fd, buffer, "login " + kToken);
        for (int k = 0; k < 5 && Command(fd, buffer, "scan") != "ok 2 TX, 4 RX"; ++k) {}
        close(fd);
    }
    const double idle = LoginAndRoute("127.0.0.2", Clock::now()).value_or(-1);

    std::vector<int> silent;
    const auto opened = Clock::now();
    for (int k = 0; k < kSilent; ++k)
        silent.push_back(Connect(kLoginPort, "127.0.2." + std::to_string(1 + k % addresses)));
    const auto took = LoginAndRoute(freshSource, opened);
    std::printf(
        "  %d connections from %d address%s, a fresh client from %s: logged in and routed after %s "
        "(%.3f s on the idle server) [goal <= 12 s]\n",
        kSilent, addresses, addresses == 1 ? "" : "es",
        freshSource.starts_with("127.0.2.") ? "one of them" : "another address",
        took ? (std::to_string(*took).substr(0, 5) + " s").c_str() : "never (30 s)", idle);
    for (const int fd : silent)
        if (fd >= 0) close(fd);
    Stop(server);
}

}  // namespace

int main(int argc, char** argv) {
    if (!testsupport::InPrivateNetns()) {
        std::fprintf(stderr,
                     "refusing to open device ports outside a private network namespace:\n"
                     "  unshare -n sh -c 'ip link set lo up && session_bench'\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    const fs::path bin = fs::absolute(argv[0]).parent_path();
    const fs::path dir = fs::temp_directory_path() / ("corvane-session-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path sim = dir / "devsim.log";
    const pid_t devsim = Spawn({(bin / "corvane-devsim").string(), "--config", WriteConfig(dir, 1, "").string(),
                                "--loopback", "--tx", "2", "--rx", "4"},
                               sim);
    const std::string only = argc > 1 ? argv[1] : "";
    if (only.empty() || only == "readers") NonReaders(bin, dir);
    if (only.empty() || only == "login") {
        std::printf("%d connections that never log in (apiToken set), opened at once:\n", kSilent);
        Silent(bin, dir, 1, "127.0.0.3");
        Silent(bin, dir, 1, "127.0.2.1");
        Silent(bin, dir, 38, "127.0.0.3");
    }
    Stop(devsim);
    fs::remove_all(dir);
    return 0;
}
