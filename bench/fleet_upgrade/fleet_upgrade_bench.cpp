// A fleet upgrade's wall time against what pipelining can reach: 16 simulated receivers, a 2 MiB
// image, 10 s of flash writing each. Baselines measured in the same run: the 16 uploads alone (one
// after another, no waiting) plus one flash write, and the devices upgraded one at a time (upload,
// then wait for the result). Run inside a private network namespace; it takes about four minutes
// (--quick times the one-at-a-time run on 4 devices and scales it to 16).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/services.h"
#include "commands/firmware_upload.h"
#include "fleet.h"
#include "jobs/fleet_upgrade.h"
#include "loopback_session.h"
#include "net/transport.h"
#include "netns_guard.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string kKey = "0123456789abcdef0123456789abcdef";
const std::string kIv = "fedcba9876543210";
constexpr int kDevices = 16;
constexpr int kImageBytes = 2 * 1024 * 1024;
constexpr auto kFlashWrite = std::chrono::milliseconds(10000);

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    if (!testsupport::InPrivateNetns()) {
        std::fprintf(stderr,
                     "refusing to open device ports outside a private network namespace:\n"
                     "  unshare -n sh -c 'ip link set lo up && fleet_upgrade_bench'\n");
        return 2;
    }
    IptvSilenceLog();
    if (const std::string error = testsupport::StartLoopbackSession(kKey, kIv); !error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }

    FleetOptions options;
    options.cipherKey = kKey;
    options.cipherIv = kIv;
    options.upgradeDuration = kFlashWrite;
    options.requestLogLimit = 16;
    DeviceFleet fleet(options);
    const std::vector<SimDevice> devices = MakeSimFleet(0, kDevices);
    fleet.addDevices(devices);
    std::string error;
    if (!fleet.start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }
    std::vector<uint8_t> image(kImageBytes);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 31 + 3);

    // Each upload alone, nothing else on the wire.
    double uploads = 0;
    for (const SimDevice& d : devices) {
        UpgradeProgress progress;
        const auto start = Clock::now();
        IptvRxDirectUploadFirmware(d.ip.data(), image.data(), kImageBytes, 0, &progress);
        uploads += Seconds(Clock::now() - start);
        if (progress.state != kUpgradeStateDone) {
            std::fprintf(stderr, "upload to %s failed: state %d\n", SimIpv4Text(d.ip).c_str(), progress.state.load());
            return 1;
        }
    }
    const double floor = uploads + Seconds(kFlashWrite);

    std::vector<FleetUpgradeTarget> targets;
    for (const SimDevice& d : devices) targets.push_back({d.ip, DirectFamily::Rx, SimIpv4Text(d.ip)});
    const auto fleetStart = Clock::now();
    const FleetUpgradeSummary summary = RunFleetUpgrade(UpgradeImage::Rx, image, targets, FleetUpgradeOptions{});
    const double pipelined = Seconds(Clock::now() - fleetStart);
    if (!summary.allDone()) {
        std::fprintf(stderr, "fleet upgrade: %s\n", summary.text().c_str());
        return 1;
    }

    const int serialDevices = quick ? 4 : kDevices;
    const auto serialStart = Clock::now();
    for (int i = 0; i < serialDevices; ++i) {
        UpgradeProgress progress;
        IptvRxDirectUploadFirmware(devices[static_cast<size_t>(i)].ip.data(), image.data(), kImageBytes, 1, &progress);
        if (progress.state != kUpgradeStateDone) {
            std::fprintf(stderr, "one-at-a-time upgrade failed: state %d\n", progress.state.load());
            return 1;
        }
    }
    const double serial = Seconds(Clock::now() - serialStart) * kDevices / serialDevices;
    fleet.stop();
    IptvNetworkDeinit();

    std::printf("%d receivers, %d-byte image, %.0f s flash write each\n", kDevices, kImageBytes, Seconds(kFlashWrite));
    std::printf("  16 uploads alone %.2f s + one flash write = %.2f s\n", uploads, floor);
    std::printf("  fleet run %.2f s: ratio to that %.3f (goal <= 1.15)\n", pipelined, pipelined / floor);
    std::printf("  one at a time %.1f s%s: fleet run / one at a time %.3f\n", serial,
                quick ? " (4 devices, scaled to 16)" : "", pipelined / serial);
    return pipelined / floor <= 1.15 ? 0 : 1;
}
