// One discovery query to a large simulated fleet: how many replies reach the PC, and how long the
// burst takes against a one-device round trip measured in the same run. Run inside a private
// namespace: unshare -rn sh -c 'ip link set lo up && bench_sim_burst [devices]'.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "base/services.h"
#include "commands/discovery.h"
#include "fleet.h"
#include "loopback_session.h"
#include "net/transport.h"
#include "protocol/device_info.h"
#include "protocol/envelope.h"
#include "protocol/record.h"

namespace {

const std::string kKey = "5f0c2a97e3b8d1466a2e9c0b7d4f1835";
const std::string kIv = "9b1d3f5a7c2e4068";

struct Burst {
    size_t replies = 0;
    double seconds = 0;  // query sent to last reply
};

// Reads until a second passes without a reply, counting distinct discovery replies.
Burst QueryOnce(DeviceFleet& fleet) {
    const uint8_t target[4] = {255, 255, 255, 255};
    QueryRule rule;
    std::set<std::vector<uint8_t>> seen;
    const auto start = std::chrono::steady_clock::now();
    auto last = start;
    IptvSendQuery(target, &rule);
    uint8_t buffer[kExchangeBufferSize];
    for (;;) {
        const int n = DataRead(0, buffer, sizeof buffer);
        if (n <= 0) break;
        CommandSet reply;
        int32_t consumed = 0;
        if (IptvDecodeRecord(0, buffer, n, 0, &reply, &consumed) == 1 && reply.status == 0 &&
            reply.code == kDiscoveryReplyCode) {
            seen.emplace(reply.data, reply.data + reply.length);
            last = std::chrono::steady_clock::now();
        }
        IptvFree(reply.data);
    }
    IptvResetDecoder(0);
    (void)fleet;
    return {seen.size(), std::chrono::duration<double>(last - start).count()};
}

}  // namespace

int main(int argc, char** argv) {
    const int devices = argc > 1 ? std::atoi(argv[1]) : 4096;
    IptvSilenceLog();
    if (const std::string error = testsupport::StartLoopbackSession(kKey, kIv); !error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }

    FleetOptions options;
    options.cipherKey = kKey;
    options.cipherIv = kIv;
    Burst single, burst;
    {
        DeviceFleet one(options);
        one.addDevices(MakeSimFleet(1, 0));
        if (!one.start()) return 1;
        single = QueryOnce(one);
    }
    {
        DeviceFleet many(options);
        many.addDevices(MakeSimFleet(devices / 4, devices - devices / 4));
        std::string error;
        if (!many.start(&error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        burst = QueryOnce(many);
    }
    IptvNetworkDeinit();
    std::printf("baseline: 1 device, reply after %.6f s\n", single.seconds);
    std::printf("burst: %zu of %d replies received (ratio %.4f), last after %.4f s = %.1f x the baseline\n",
                burst.replies, devices, static_cast<double>(burst.replies) / devices, burst.seconds,
                single.seconds > 0 ? burst.seconds / single.seconds : 0.0);
    return burst.replies == static_cast<size_t>(devices) ? 0 : 2;
}
