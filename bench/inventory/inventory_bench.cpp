// The inventory at fleet scale: a 4096-device scan against writing the same rows to a plain file,
// `corvane --json devices` for 4096 devices against the same process printing its help, and the
// file's size after 100,000 events against the same events as text lines.
// Usage: inventory_bench [DIR]   (default: a fresh folder under /tmp; removed at the end)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "inventory.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDevices = 4096;
constexpr int kRuns = 9;
constexpr int kEvents = 100000;
constexpr int kEventBatch = 500;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::vector<SeenDevice> Fleet(int round) {
    std::vector<SeenDevice> seen;
    for (int i = 0; i < kDevices; ++i) {
        SeenDevice d;
        char mac[13];
        std::snprintf(mac, sizeof mac, "02C0A5%06X", i);
        d.mac = mac;
        d.kind = i % 4 == 0 ? DeviceKind::Tx : DeviceKind::Rx;
        d.name = "Room " + std::to_string(i / 8) + " unit " + std::to_string(i % 8);
        d.groupId = i / 4;
        d.deviceId = i % 256;
        // A few devices move each round, as DHCP leases do.
        const int host = (i + (i % 97 == 0 ? round : 0)) % 65000;
        d.ip = "10." + std::to_string(100 + host / 65536) + "." + std::to_string((host / 256) % 256) + "." +
               std::to_string(host % 256);
        d.commandPort = 9001;
        d.statusBytes = "010000";
        seen.push_back(d);
    }
    return seen;
}

// The same rows as tab-separated lines, written and flushed to disk as one commit would be.
double PlainFileMs(const std::string& path, const std::vector<SeenDevice>& seen) {
    const auto start = Clock::now();
    std::string text;
    for (const SeenDevice& d : seen)
        text += d.mac + "\t" + std::string(DeviceKindName(d.kind)) + "\t" + d.name + "\t" + std::to_string(d.groupId) +
                "\t" + std::to_string(d.deviceId) + "\t" + d.ip + "\t" + std::to_string(d.commandPort) + "\t" +
                d.statusBytes + "\n";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    ::close(fd);
    return Ms(Clock::now() - start);
}

double ProcessMs(const std::vector<std::string>& args) {
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s exited with %d\n", args[0].c_str(), WEXITSTATUS(status));
        std::exit(1);
    }
    return Ms(Clock::now() - start);
}

uintmax_t FileBytes(const std::string& path) {
    uintmax_t total = 0;
    for (const char* suffix : {"", "-wal"})
        if (fs::exists(path + suffix)) total += fs::file_size(path + suffix);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path dir =
        argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / ("inventory-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "inventory.sqlite").string();

    // 1. One scan of 4096 devices: the first (every device new, a fresh file each run), then steady ones.
    const auto firstFleet = Fleet(0);
    std::vector<double> first;
    std::unique_ptr<Inventory> inventory;
    for (int run = 0; run < 5; ++run) {
        inventory.reset();
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
        inventory = Inventory::Open(path);
        const auto start = Clock::now();
        inventory->recordScan(firstFleet, {}, Origin::Cli);
        first.push_back(Ms(Clock::now() - start));
    }
    std::vector<double> scan, plain;
    for (int round = 1; round <= kRuns; ++round) {
        const auto fleet = Fleet(round);
        const auto start = Clock::now();
        inventory->recordScan(fleet, {}, Origin::Cli);
        scan.push_back(Ms(Clock::now() - start));
        plain.push_back(PlainFileMs((dir / "plain.tsv").string(), fleet));
    }
    std::printf(
        "record a %d-device scan: first (median of 5) %.1f ms, then median %.1f ms; plain file %.1f ms; ratio "
        "%.1f (goal: <= 50 ms)\n",
        kDevices, Median(first), Median(scan), Median(plain), Median(scan) / Median(plain));

    // 2. The whole `corvane --json devices` process against the same binary printing its help.
    const fs::path config = dir / "corvane.conf";
    std::ofstream(config) << "cipherKey = 0123456789abcdef0123456789ABCDEF\ncipherIv = fedcba9876543210\n"
                          << "inventoryPath = " << path << "\n";
    std::vector<double> devices, help;
    for (int run = 0; run < kRuns; ++run) {
        devices.push_back(ProcessMs({CORVANE_CLI_PATH, "--config", config.string(), "--json", "devices"}));
        help.push_back(ProcessMs({CORVANE_CLI_PATH, "--help"}));
    }
    std::printf(
        "corvane --json devices, %d devices: median %.1f ms; corvane --help %.1f ms; ratio %.1f "
        "(goal: <= 100 ms)\n",
        kDevices, Median(devices), Median(help), Median(devices) / Median(help));

    // 3. File size after 100,000 events, against the same events as text lines.
    inventory.reset();
    fs::remove(path);
    fs::remove(path + "-wal");
    inventory = Inventory::Open(path);
    inventory->recordScan(Fleet(0), {}, Origin::Cli);
    const EventKind kinds[] = {EventKind::Renamed,        EventKind::Online,         EventKind::Offline,
                               EventKind::AddressChanged, EventKind::SettingChanged, EventKind::Rebooted};
    uintmax_t textBytes = 0;
    int written = kDevices;  // the seen-first events
    for (int batch = 0; written < kEvents; ++batch) {
        std::vector<EventRecord> events;
        for (int i = 0; i < kEventBatch && written < kEvents; ++i, ++written) {
            EventRecord e;
            char mac[13];
            std::snprintf(mac, sizeof mac, "02C0A5%06X", written % kDevices);
            e.mac = mac;
            e.kind = kinds[written % 6];
            e.origin = static_cast<Origin>(written % 4);
            if (e.kind == EventKind::Renamed) {
                e.oldValue = "Room " + std::to_string(written % 512) + " unit";
                e.newValue = "Room " + std::to_string(written % 509) + " unit";
            } else if (e.kind == EventKind::AddressChanged) {
                e.oldValue = "10.100." + std::to_string(written % 250) + ".17";
                e.newValue = "10.100." + std::to_string(written % 251) + ".18";
            } else if (e.kind == EventKind::SettingChanged) {
                e.oldValue = "osd=auto";
                e.newValue = "osd=off";
            }
            textBytes += 21 + 13 + EventKindName(e.kind).size() + e.oldValue.size() + e.newValue.size() +
                         OriginName(e.origin).size() + 5;
            events.push_back(std::move(e));
        }
        inventory->recordEvents(std::move(events));
    }
    inventory.reset();  // the last connection checkpoints the log into the file
    const uintmax_t bytes = FileBytes(path);
    std::printf(
        "file after %d events (%d devices): %.2f MB (%.0f bytes an event); as text lines %.2f MB; ratio %.2f "
        "(goal: < 10 MB)\n",
        kEvents, kDevices, bytes / 1e6, static_cast<double>(bytes) / kEvents, textBytes / 1e6,
        static_cast<double>(bytes) / textBytes);
    if (argc <= 1) fs::remove_all(dir);
    return 0;
}
