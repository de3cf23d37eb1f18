// Discovery: broadcast the query, file every reply in the TX or RX table, sort both tables.
#pragma once
#include <chrono>
#include <cstdint>
#include <stop_token>

#include "protocol/device_info.h"

struct QueryRule {
    int32_t filterByType = 0;  // 1: only devices of deviceType answer
    int32_t deviceType = 0;    // 0 RX, 1 TX
    uint8_t reservedByte1 = 0;
    uint16_t reservedWord = 0;
    uint8_t reservedByte2 = 0;
    uint8_t reservedBytes[4] = {};
};

constexpr int kDiscoveryQueryDataSize = 10;

// deviceType 0 asks only RX units, 1 only TX units, anything else every device. One query per
// second of scanTimeMs plus one; each cycle reads until a second passes without a new device reply
// (other packets do not extend it). The whole scan ends by IptvScanDeadline(scanTimeMs). A stop
// request ends the scan within 20 ms; the devices found so far stay filed and sorted. Returns how
// many queries went out: 0 (and not stopped) is a failed scan, whose empty tables say nothing of
// which devices are there.
int IptvScanDevices(int deviceType, int scanTimeMs, const std::stop_token& stop = {});
// How long after a stopped scan the replies to its query may still arrive: a cycle waits a quiet
// second for them.
constexpr std::chrono::milliseconds kLateReplyWindow{1000};
// Reads and drops what reaches the UDP reply port until `until` (or a stop): a scan started while a
// stopped scan's replies are on their way would file them beside the devices' replies to its own
// query, so a device changed in between (routed, renamed) would appear twice, once as it was.
void IptvDiscardReplies(std::chrono::steady_clock::time_point until, const std::stop_token& stop = {});
// Returns 0, or -1 when nothing was sent (the record cannot be encoded, or the network refused it).
int IptvSendQuery(const uint8_t targetIp[4], const QueryRule* queryRule);

// Pure helpers behind the scan.
int IptvScanCycles(int scanTimeMs);
// Time a burst of replies may add to the scan's cycles: thousands of devices answer in well under
// a second each cycle; beyond this the scan stops however busy the network is.
constexpr std::chrono::milliseconds kScanOverrun{5000};
// One second per cycle plus kScanOverrun.
std::chrono::milliseconds IptvScanDeadline(int scanTimeMs);
QueryRule IptvQueryRuleFor(int deviceType);
void IptvEncodeQueryData(const QueryRule& rule, uint8_t out[kDiscoveryQueryDataSize]);
