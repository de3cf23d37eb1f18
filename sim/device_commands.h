// What one device does with one request: pure state changes and reply records, no sockets.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "sim_types.h"

struct SimReply {
    int32_t code = 0;
    std::vector<uint8_t> data;
};

struct SimContext {
    SimClock::time_point now{};
    std::chrono::milliseconds rebootDuration{3000};
    std::chrono::milliseconds upgradeDuration{3000};
    uint32_t maxImageSize = 64u * 1024 * 1024;
    const SimDevice* factory = nullptr;  // what a factory reset restores
    // Address of the TX in a group, for an RX that follows its group.
    std::function<std::optional<SimIpv4>(uint16_t groupId)> txForGroup;
};

constexpr int32_t kSimDeviceErrorCode = 0xFFFE;
constexpr int kSimNameSize = 32;
constexpr int kSimVersionSize = 32;
constexpr int kSimMaxChunk = 8192;
constexpr int kSimChunkHeader = 13;

// Discovery query: the 52-byte reply, or nothing when the query's type filter excludes the device.
std::optional<SimReply> SimAnswerDiscovery(const SimDevice& device, const uint8_t* data, int length);
// MAC-addressed request: nothing unless the payload starts with this device's MAC.
std::optional<SimReply> SimAnswerMacCommand(SimDevice& device, int32_t code, const uint8_t* data, int length,
                                            const SimContext& context);
// Request sent to this device's address. Unknown codes and malformed payloads get 0xFFFE.
SimReply SimAnswerDirect(SimDevice& device, int32_t code, const uint8_t* data, int length, const SimContext& context);

bool SimIsMacCommand(int32_t code);
bool SimLinkUp(const SimDevice& device, SimClock::time_point now);
uint8_t SimUpgradeState(const SimDevice& device, SimClock::time_point now);
