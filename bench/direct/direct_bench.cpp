// Direct command cost on loopback against the simulated fleet, as ratios to the protocol's floor:
// the same bytes, no cipher, a device that answers at once (connect, send, close; then accept and
// read the reply connection). Run inside a private network namespace.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "base/services.h"
#include "commands/firmware_upload.h"
#include "commands/rx_direct.h"
#include "fleet.h"
#include "loopback_session.h"
#include "net/transport.h"
#include "netns_guard.h"
#include "protocol/envelope.h"
#include "protocol/record.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string kKey = "0123456789abcdef0123456789abcdef";
const std::string kIv = "fedcba9876543210";
constexpr int kEnvelope = 14;
constexpr int kGets = 300;
constexpr int kImageBytes = 16 * 1024 * 1024;
constexpr int kChunk = 8192;

// Size of a sealed packet around n record data bytes (PKCS#7 always pads).
int SealedSize(int n) { return ((kEnvelope + kRecordOverhead + n) / 16 + 1) * 16; }

sockaddr_in Address(uint32_t host, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(host);
    return a;
}

int Listen(uint32_t host, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in a = Address(host, port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
        std::perror("floor listener");
        std::exit(1);
    }
    return fd;
}

// From `source`: the library takes a reply only from the device the request went to.
void SendTo(uint32_t source, uint32_t host, uint16_t port, const std::vector<uint8_t>& bytes) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in from = Address(source, 0);
    // The port comes with connect: a bind to port 0 would search the ports held in TIME_WAIT.
    const int on = 1;
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    (void)!bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    const sockaddr_in a = Address(host, port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0)
        (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    close(fd);
}

void ReadAll(int listener, std::vector<uint8_t>& buffer, size_t count) {
    const int fd = accept(listener, nullptr, nullptr);
    size_t got = 0;
    while (got < count) {
        const ssize_t n = recv(fd, buffer.data() + got, count - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
}

constexpr uint32_t kPcHost = 0x7F000001, kDeviceHost = 0x7F00001E;  // 127.0.0.1, 127.0.0.30

// A device that answers at once: reads one request connection of a known size, sends `reply` back.
class InstantDevice {
public:
    InstantDevice(int requestBytes, std::vector<uint8_t> reply, int rounds, uint16_t port = 9001,
                  uint16_t pcPort = 9011)
        : listener_(Listen(kDeviceHost, port)), thread_([=, this] {
              std::vector<uint8_t> in(static_cast<size_t>(requestBytes));
              for (int i = 0; i < rounds; ++i) {
                  ReadAll(listener_, in, in.size());
                  SendTo(kDeviceHost, kPcHost, pcPort, reply);
              }
          }) {}
    ~InstantDevice() {
        thread_.join();
        close(listener_);
    }

private:
    int listener_;
    std::thread thread_;
};

double Micros(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The floor uses ports of its own so that its rounds can alternate with the library's.
constexpr uint16_t kFloorDevicePort = 19001, kFloorPcPort = 19011;

// The floor: `rounds` plain exchanges of a request and a reply of the given sealed sizes.
std::vector<double> FloorMicros(int requestBytes, int replyBytes, int rounds) {
    const int pcListener = Listen(kPcHost, kFloorPcPort);
    std::vector<double> micros;
    {
        InstantDevice device(requestBytes, std::vector<uint8_t>(static_cast<size_t>(replyBytes), 0x74), rounds,
                             kFloorDevicePort, kFloorPcPort);
        const std::vector<uint8_t> request(static_cast<size_t>(requestBytes), 0x74);
        std::vector<uint8_t> in(static_cast<size_t>(replyBytes));
        for (int i = 0; i < rounds; ++i) {
            const auto start = Clock::now();
            SendTo(kPcHost, kDeviceHost, kFloorDevicePort, request);
            ReadAll(pcListener, in, in.size());
            micros.push_back(Micros(start));
        }
    }
    close(pcListener);
    return micros;
}

// A device's sealed reply packet, as the instant device sends it to the library.
std::vector<uint8_t> SealedReply(int32_t code, std::vector<uint8_t> data) {
    CommandSet set;
    set.code = code;
    set.data = data.data();
    set.length = static_cast<int32_t>(data.size());
    CommandStream stream;
    IptvEncodeCommand(&set, &stream);
    std::vector<uint8_t> sealed(kCipherBufferSize);
    const uint8_t device[4] = {127, 0, 0, 30};
    const int n =
        IptvSealPacket(device, 9001, stream.buffer, stream.length, sealed.data(),
                       reinterpret_cast<const uint8_t*>(kKey.data()), reinterpret_cast<const uint8_t*>(kIv.data()));
    IptvFreeCommandStream(&stream);
    sealed.resize(static_cast<size_t>(n));
    return sealed;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Figures {
    double getMedianUs = 0;
    double uploadSeconds = 0;
};

Figures RunLibrary(const uint8_t device[4], bool instant) {
    Figures f;
    std::vector<double> gets;
    {
        std::optional<InstantDevice> answering;
        if (instant) answering.emplace(SealedSize(1), SealedReply(20, {0, 0x12, 0x34}), kGets);
        for (int i = 0; i < kGets; ++i) {
            uint16_t group = 0;
            const auto start = Clock::now();
            if (IptvRxDirectGetGroupId(device, &group) != 0) {
                std::fprintf(stderr, "group id read failed\n");
                std::exit(1);
            }
            gets.push_back(Micros(start));
        }
    }
    f.getMedianUs = Median(gets);
    std::vector<uint8_t> image(kImageBytes);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 31);
    std::optional<InstantDevice> answering;
    if (instant) answering.emplace(SealedSize(kChunk + 13), SealedReply(38, {0}), kImageBytes / kChunk);
    UpgradeProgress progress;
    const auto start = Clock::now();
    const int result = IptvRxDirectUploadFirmware(device, image.data(), kImageBytes, 0, &progress);
    f.uploadSeconds = Micros(start) / 1e6;
    if (result != 0 || progress.state != kUpgradeStateDone) {
        std::fprintf(stderr, "upload failed: result %d state %d\n", result, progress.state.load());
        std::exit(1);
    }
    return f;
}

Figures Floor() {
    Figures f;
    f.getMedianUs = Median(FloorMicros(SealedSize(1), SealedSize(3), kGets));
    for (double us : FloorMicros(SealedSize(kChunk + 13), SealedSize(1), kImageBytes / kChunk))
        f.uploadSeconds += us / 1e6;
    return f;
}

// Medians over the rounds, so a busy moment on the machine does not decide a ratio.
Figures MedianOf(const std::vector<Figures>& runs) {
    std::vector<double> gets, uploads;
    for (const Figures& f : runs) {
        gets.push_back(f.getMedianUs);
        uploads.push_back(f.uploadSeconds);
    }
    return {Median(gets), Median(uploads)};
}

// Ratios are taken round by round, each against the floor measured just before it: the floor
// itself moves with the machine's load by a third from one second to the next.
struct Ratios {
    double get = 0;
    double upload = 0;
};

Ratios MedianRatios(const std::vector<Figures>& runs, const std::vector<Figures>& floors) {
    std::vector<double> gets, uploads;
    for (size_t i = 0; i < runs.size(); ++i) {
        gets.push_back(runs[i].getMedianUs / floors[i].getMedianUs);
        uploads.push_back(floors[i].uploadSeconds / runs[i].uploadSeconds);
    }
    return {Median(gets), Median(uploads)};
}

void Print(const char* against, const std::vector<Figures>& runs, const std::vector<Figures>& floors, double getGoal,
           double uploadGoal) {
    const double mib = kImageBytes / (1024.0 * 1024.0);
    const Figures f = MedianOf(runs), floor = MedianOf(floors);
    const Ratios r = MedianRatios(runs, floors);
    std::printf("%s:\n  direct get round trip: median %.1f us, floor %.1f us, ratio %.2f (goal <= %.2f)\n", against,
                f.getMedianUs, floor.getMedianUs, r.get, getGoal);
    std::printf("  16 MiB upload, 8192-byte chunks: %.1f MiB/s (%.2f s), floor %.1f MiB/s, ratio %.2f (goal >= %.2f)\n",
                mib / f.uploadSeconds, f.uploadSeconds, mib / floor.uploadSeconds, r.upload, uploadGoal);
}

}  // namespace

int main() {
    if (!testsupport::InPrivateNetns()) {
        std::fprintf(stderr,
                     "refusing to open device ports outside a private network namespace:\n"
                     "  unshare -n sh -c 'ip link set lo up && direct_bench'\n");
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
    options.requestLogLimit = 16;
    DeviceFleet fleet(options);
    fleet.addDevices(MakeSimFleet(0, 1));
    const SimIpv4 rx = fleet.devices()[0].ip;
    const uint8_t instantDevice[4] = {127, 0, 0, 30};

    constexpr int kRounds = 7;
    std::vector<Figures> floors, simulated, instant;
    for (int round = 0; round < kRounds; ++round) {
        floors.push_back(Floor());
        // A device that answers at once: this library's share of the cost.
        instant.push_back(RunLibrary(instantDevice, true));
        std::string error;
        if (!fleet.start(&error)) {
            std::fprintf(stderr, "simulator: %s\n", error.c_str());
            return 1;
        }
        simulated.push_back(RunLibrary(rx.data(), false));
        fleet.stop();
    }
    IptvNetworkDeinit();

    std::printf("medians of %d rounds; each ratio against the floor of its own round\n", kRounds);
    Print("against the simulator", simulated, floors, 1.5, 0.8);
    Print("against a device that answers at once (this library's share)", instant, floors, 1.25, 0.9);
    return 0;
}
