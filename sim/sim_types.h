// The simulator's vocabulary: a virtual device, its fault switches, a logged request, a fleet's
// options, and their text forms. Shared by the fleet, its device logic, its file and the tests.
#pragma once
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

using SimMac = std::array<uint8_t, 6>;
using SimIpv4 = std::array<uint8_t, 4>;
using SimClock = std::chrono::steady_clock;

enum class SimKind : uint8_t { Rx = 0, Tx = 1 };
enum class SimTransport : uint8_t { Udp, Tcp };

// Misbehaviour switches. By default they apply to every request the device answers (discovery
// included); a non-empty `codes` limits them to requests with those codes.
struct SimFaults {
    std::set<int32_t> codes;
    bool silent = false;       // unreachable: neither acts nor answers
    int dropNext = 0;          // acts on the next N requests but their replies are lost
    int replyDelayMs = 0;      // waits before answering (other devices are not held up)
    bool deviceError = false;  // answers with code 0xFFFE instead
    bool corruptHeaderChecksum = false;
    bool corruptDataChecksum = false;
    bool foreignReplyFirst = false;  // sends a reply with another code just before the right one
    int truncateReplyTo = -1;        // >= 0: the reply carries only this many data bytes
    uint8_t ipReadStatus = 0;        // status byte of IP-settings reads (25, 95); non-zero: refused
    uint8_t refuseChunkStatus = 0;   // non-zero: firmware chunks are refused with this status
    int64_t refuseChunkOffset = -1;  // with refuseChunkStatus: only the chunk at this offset
    bool upgradeFails = false;       // upgrade state ends in 3 instead of 2
    bool noLinkAfterFactoryReset = false;
};

struct SimUpgrade {
    uint8_t imageKind = 0;
    uint32_t size = 0;      // total announced by the chunks
    uint32_t received = 0;  // bytes accepted so far
    uint32_t lastOffset = 0;
    uint32_t lastLength = 0;
    int chunks = 0;  // chunks accepted, repeats included
    bool complete = false;
    SimClock::time_point busyUntil{};  // state reads answer 1 until then
    std::vector<uint8_t> image;        // what was written
};

struct SimDevice {
    SimKind kind = SimKind::Rx;
    std::string name;  // at most 32 bytes travel
    SimMac mac{};
    SimIpv4 ip{};
    SimIpv4 mask{255, 255, 255, 0};
    SimIpv4 gateway{};
    bool dhcp = false;
    uint16_t groupId = 0;
    uint8_t deviceId = 0;
    uint16_t commandPort = 9001;
    std::array<uint8_t, 3> statusBytes{};
    uint32_t baudRate = 115200;
    uint8_t streamingMode = 0;  // 0 unicast, 1 multicast
    bool linkUp = true;
    bool videoLocked = true;
    bool hdcpOn = false;
    std::string firmwareVersion = "1.0.0";
    // RX
    uint8_t screenMode = 1;            // 1 on, 0 off
    uint8_t infoDisplayMode = 0;       // 0 auto, 1 on, 2 off
    std::optional<SimIpv4> txAddress;  // unset: the address of the fleet's TX in the same group
    // TX
    std::string encoderVersion = "1.0.0";
    std::array<uint16_t, 3> bitrateKbps{20000, 10000, 4000};  // Full HD, HD, SD
    uint8_t downscaleFullHd = 0;                              // 0 none, 1 to HD, 2 to SD
    uint8_t downscaleHd = 1;                                  // 1 none, 2 to SD
    uint8_t outputPath = 0;
    // Commands the PC never sends; kept so a write reads back.
    std::array<uint8_t, 16> block11{};
    std::array<uint8_t, 16> block43{};
    uint8_t value51 = 0;
    std::vector<uint8_t> block498;

    SimUpgrade upgrade;
    SimClock::time_point linkDownUntil{};
    bool linkHeldDown = false;  // factory reset with noLinkAfterFactoryReset
    int reboots = 0;
    int factoryResets = 0;
    SimFaults faults;
};

struct SimRequest {
    std::chrono::system_clock::time_point time;
    std::optional<SimMac> device;  // none: a discovery query or a packet nobody took
    SimTransport transport = SimTransport::Udp;
    int32_t code = -1;             // -1: no valid record in the packet
    std::vector<uint8_t> payload;  // record data
    SimIpv4 sender{};
};

struct FleetOptions {
    std::string cipherKey;  // 32 ASCII characters
    std::string cipherIv;   // 16 ASCII characters
    // Answer only senders on 127.0.0.0/8 (a loopback demo never talks to the real network).
    bool loopbackOnly = false;
    std::chrono::milliseconds rebootDuration{3000};   // link down after reboot or factory reset
    std::chrono::milliseconds upgradeDuration{3000};  // state 1 after the last chunk
    std::function<SimClock::time_point()> now;        // empty: the steady clock
    std::string requestLogPath;                       // JSON lines appended as requests arrive; empty: none
    size_t requestLogLimit = 10000;                   // entries kept in memory (oldest dropped)
    int socketBufferBytes = 8 * 1024 * 1024;
    uint32_t maxImageSize = 64u * 1024 * 1024;
};

// N TX and M RX with unique MACs, names and ids, at consecutive addresses from `first`.
std::vector<SimDevice> MakeSimFleet(int txCount, int rxCount, SimIpv4 first = {127, 0, 0, 10});
std::string SimMacText(const SimMac& mac);  // "0200A1000001"
std::optional<SimMac> ParseSimMac(const std::string& text);
std::optional<SimIpv4> ParseSimIpv4(const std::string& text);
std::string SimIpv4Text(const SimIpv4& address);
SimIpv4 SimIpv4Offset(const SimIpv4& base, uint32_t by);  // base + by, carrying across octets
// One JSON object on one line: time, device, transport, code, payload hex.
std::string SimRequestJson(const SimRequest& request);
