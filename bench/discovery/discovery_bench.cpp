// Discovery completeness and cost. Fleets of simulated devices sit across a veth pair in a second
// namespace; each scan of 1 s (two query cycles) is compared with the protocol's own minimum, two
// seconds, since a cycle ends only after a second without a reply, and with the floor measured in the
// same run: the same queries answered by the same fleet, read by a loop that only counts datagrams
// and waits out the same quiet second, so the replies' own arrival time is in the floor. Then filing and sorting 10,000
// replies, against the straightforward algorithm (compare every entry, swap and restart) in the
// same run. Run inside a private namespace (argument "scan" or "filing" runs one half):
//   unshare -n sh -c 'ip link set lo up && build/bin/discovery_bench'
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/services.h"
#include "commands/device_table.h"
#include "commands/discovery.h"
#include "fleet.h"
#include "net/transport.h"
#include "net_fixture.h"
#include "netns_guard.h"

using namespace discoverytest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kScanTimeMs = 1000;
constexpr int kRuns = 3;
// The library's: a cycle ends after a quiet second; queries go to the limited broadcast address.
constexpr std::chrono::milliseconds kQuietWait{1000};
constexpr uint8_t kBroadcastTarget[4] = {255, 255, 255, 255};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU time of this thread: the machine is shared, and wall time would count other processes.
double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int TableSize(int isTx) {
    DeviceArray copy;
    IptvGetDeviceArray(isTx, &copy);
    const int n = copy.entryCount;
    IptvFreeDeviceArray(&copy);
    return n;
}

// The floor of one scan: each cycle sends the query and counts datagrams until a quiet second.
struct Floor {
    double seconds = 0;
    int datagrams = 0;
};

Floor CountingScan(int cycles) {
    const QueryRule rule = IptvQueryRuleFor(2);
    std::vector<uint8_t> buffer(kExchangeBufferSize);
    Floor floor;
    const auto start = Clock::now();
    for (int cycle = 0; cycle < cycles; ++cycle) {
        IptvSendQuery(kBroadcastTarget, &rule);
        auto quietEnd = Clock::now() + kQuietWait;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(quietEnd - Clock::now()).count();
            if (left <= 0) break;
            const int received = DataReadWithin(0, buffer.data(), buffer.size(), static_cast<int>(left));
            if (received < 0) break;
            if (received == 0) continue;
            ++floor.datagrams;
            quietEnd = Clock::now() + kQuietWait;
        }
    }
    floor.seconds = Seconds(Clock::now() - start);
    return floor;
}

void ScanFleets() {
    FarNamespace far;
    std::string error;
    if (!far.open("10.77.0.1", "10.77.0.2", &error, 16)) {
        std::printf("cannot set up the far namespace: %s\n", error.c_str());
        return;
    }
    const int sizes[] = {256, 1024, 4096};
    const auto all = MakeSimFleet(sizes[2] / 4, sizes[2] - sizes[2] / 4, {10, 77, 1, 0});
    std::vector<std::string> addresses;
    for (const auto& d : all) addresses.push_back(SimIpv4Text(d.ip));
    if (!far.addFarAddresses(addresses, 16)) std::printf("(devices answer from the far end's own address)\n");

    const uint8_t local[4] = {10, 77, 0, 1};
    const uint8_t broadcast[4] = {10, 77, 255, 255};
    StartPc(local, broadcast);
    const int cycles = IptvScanCycles(kScanTimeMs);
    std::printf("%-8s %-6s %-18s %-10s %-14s %-10s %-12s %s\n", "devices", "run", "found/present", "wall s",
                "wall/minimum", "floor s", "wall/floor", "scan cpu ms");
    for (const int size : sizes) {
        const auto devices = MakeSimFleet(size / 4, size - size / 4, {10, 77, 1, 0});
        std::unique_ptr<DeviceFleet> fleet;
        far.run([&] {
            FleetOptions options;
            options.cipherKey = kKey;
            options.cipherIv = kIv;
            options.requestLogLimit = 16;
            fleet = std::make_unique<DeviceFleet>(options);
            fleet->addDevices(devices);
            if (!fleet->start(&error)) fleet.reset();
        });
        if (!fleet) {
            std::printf("fleet of %d did not start: %s\n", size, error.c_str());
            continue;
        }
        for (int run = 1; run <= kRuns; ++run) {
            const Floor floor = CountingScan(cycles);
            IptvClearDeviceTable(1);
            IptvClearDeviceTable(0);
            const double cpuStart = ThreadSeconds();
            const auto start = Clock::now();
            IptvScanDevices(2, kScanTimeMs);
            const double wall = Seconds(Clock::now() - start);
            const double cpu = ThreadSeconds() - cpuStart;
            const int found = TableSize(1) + TableSize(0);
            std::printf("%-8d %-6d %5d/%-12d %-10.3f %-14.3f %-10.3f %-12.3f %.1f\n", size, run, found, size, wall,
                        wall / cycles, floor.seconds, wall / floor.seconds, cpu * 1000);
        }
        far.run([&] { fleet.reset(); });
    }
    IptvNetworkDeinit();
}

std::vector<std::vector<uint8_t>> Replies(int count) {
    std::mt19937 random(11);
    std::vector<std::vector<uint8_t>> replies;
    for (int k = 0; k < count; ++k) {
        std::vector<uint8_t> data(kDiscoveryReplyDataSize, 0);
        std::snprintf(reinterpret_cast<char*>(data.data()), 32, "RX-%05d", k);
        data[32] = 10;
        data[33] = static_cast<uint8_t>(k >> 8);
        data[34] = static_cast<uint8_t>(k);
        data[35] = 1;
        data[36] = 0x23;
        data[37] = 0x29;
        data[39] = static_cast<uint8_t>(random() % 64);
        data[40] = 0;
        data[44] = 2;
        data[48] = static_cast<uint8_t>(k >> 8);
        data[49] = static_cast<uint8_t>(k);
        data[50] = static_cast<uint8_t>(random());
        replies.push_back(std::move(data));
    }
    return replies;
}

// What the plain reading of the procedure costs: compare with every entry, then swap and restart.
void StraightforwardFileAndSort(const std::vector<std::vector<uint8_t>>& replies) {
    std::vector<DeviceInfo> table;
    for (const auto& data : replies) {
        DeviceInfo info;
        IptvDeviceInfoFromReply(data.data(), static_cast<int32_t>(data.size()), &info);
        const bool known = std::any_of(table.begin(), table.end(),
                                       [&](const DeviceInfo& e) { return std::memcmp(&e, &info, sizeof info) == 0; });
        if (!known) table.push_back(info);
    }
    const auto mustPrecede = [](const DeviceInfo& b, const DeviceInfo& a) {
        const bool addressGreater = std::memcmp(a.ipAddress, b.ipAddress, 4) > 0;
        return b.deviceId < a.deviceId ||
               (b.deviceId == a.deviceId && (b.groupId < a.groupId || (b.groupId == a.groupId && addressGreater)));
    };
    size_t i = 0;
    while (i < table.size()) {
        bool swapped = false;
        for (size_t j = i + 1; j < table.size(); ++j) {
            if (mustPrecede(table[j], table[i])) {
                std::swap(table[i], table[j]);
                swapped = true;
                break;
            }
        }
        if (!swapped) ++i;
    }
}

double FileAndSort(const std::vector<std::vector<uint8_t>>& replies) {
    IptvClearDeviceTable(0);
    const double start = ThreadSeconds();
    for (const auto& data : replies) {
        CommandSet reply;
        reply.code = kDiscoveryReplyCode;
        reply.data = const_cast<uint8_t*>(data.data());
        reply.length = static_cast<int32_t>(data.size());
        IptvAddDeviceFromReply(&reply);
    }
    IptvSortDeviceTables();
    const double seconds = ThreadSeconds() - start;
    if (TableSize(0) != static_cast<int>(replies.size())) std::printf("filing lost entries!\n");
    IptvClearDeviceTable(0);
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    if (!testsupport::InPrivateNetns()) {
        std::printf("run inside a private network namespace: unshare -n sh -c 'ip link set lo up && %s'\n",
                    "discovery_bench");
        return 1;
    }
    IptvSilenceLog();
    IptvDeviceDbInit();
    if (only != "filing") ScanFleets();
    if (only == "scan") return 0;

    std::printf("\nfiling and sorting replies (thread CPU ms)\n%-8s %-12s %-16s %s\n", "replies", "this library",
                "straightforward", "speed-up");
    // The straightforward form needs minutes at 10,000 (its sort restarts after every swap), so it
    // runs on the smaller sets only.
    for (const int count : {1000, 2000, 10000}) {
        const auto replies = Replies(count);
        const double fast = FileAndSort(replies);
        if (count > 2000) {
            std::printf("%-8d %-12.2f %-16s %s\n", count, fast * 1000, "(not run)", "-");
            continue;
        }
        const double start = ThreadSeconds();
        StraightforwardFileAndSort(replies);
        const double slow = ThreadSeconds() - start;
        std::printf("%-8d %-12.2f %-16.1f %.0fx\n", count, fast * 1000, slow * 1000, slow / fast);
    }
    return 0;
}
