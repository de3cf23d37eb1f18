#include "commands/discovery.h"

#include <algorithm>

#include "base/services.h"
#include "commands/device_table.h"
#include "net/transport.h"
#include "protocol/record.h"

namespace {
constexpr int kQueryTypeRx = 0;
constexpr int kQueryTypeTx = 1;
constexpr uint8_t kBroadcastTarget[4] = {255, 255, 255, 255};
constexpr std::chrono::milliseconds kQuietWait{1000};
// Short enough that a command waiting for a stopped scan (the control server's) goes out at once.
constexpr std::chrono::milliseconds kStopCheck{20};
}  // namespace

int IptvScanCycles(int scanTimeMs) { return scanTimeMs < 0 ? 0 : scanTimeMs / 1000 + 1; }

std::chrono::milliseconds IptvScanDeadline(int scanTimeMs) {
    return IptvScanCycles(scanTimeMs) * kQuietWait + kScanOverrun;
}

QueryRule IptvQueryRuleFor(int deviceType) {
    QueryRule rule;
    if (deviceType == kQueryTypeRx || deviceType == kQueryTypeTx) {
        rule.filterByType = 1;
        rule.deviceType = deviceType;
    }
    return rule;
}

void IptvEncodeQueryData(const QueryRule& rule, uint8_t out[kDiscoveryQueryDataSize]) {
    out[0] = static_cast<uint8_t>(rule.filterByType);
    out[1] = static_cast<uint8_t>(rule.deviceType);
    out[2] = rule.reservedByte1;
    out[3] = static_cast<uint8_t>(rule.reservedWord >> 8);
    out[4] = static_cast<uint8_t>(rule.reservedWord);
    out[5] = rule.reservedByte2;
    for (int i = 0; i < 4; ++i) out[6 + i] = rule.reservedBytes[i];
}

int IptvSendQuery(const uint8_t targetIp[4], const QueryRule* queryRule) {
    if (targetIp == nullptr || queryRule == nullptr) return -1;
    uint8_t data[kDiscoveryQueryDataSize];
    IptvEncodeQueryData(*queryRule, data);
    CommandSet query;
    query.code = kDiscoveryQueryCode;
    query.data = data;
    query.length = kDiscoveryQueryDataSize;
    CommandStream stream;
    if (IptvEncodeCommand(&query, &stream) != 0) return -1;
    const bool sent = DataWrite(targetIp, 0, stream.buffer, stream.length);
    IptvFreeCommandStream(&stream);
    return sent ? 0 : -1;
}

int IptvScanDevices(int deviceType, int scanTimeMs, const std::stop_token& stop) {
    using Clock = std::chrono::steady_clock;
    const QueryRule rule = IptvQueryRuleFor(deviceType);
    const int cycles = IptvScanCycles(scanTimeMs);
    const auto scanDeadline = Clock::now() + IptvScanDeadline(scanTimeMs);
    uint8_t buffer[kExchangeBufferSize];
    int sent = 0;
    for (int cycle = 0; cycle < cycles && Clock::now() < scanDeadline && !stop.stop_requested(); ++cycle) {
        // An unsent query still waits out its cycle: a later one may go out.
        if (IptvSendQuery(kBroadcastTarget, &rule) == 0) ++sent;
        // A cycle ends after a quiet second, counted from the last device that answered: junk and
        // foreign packets do not keep it open (or on a read error, at the scan's deadline or when
        // stopped).
        auto quietEnd = Clock::now() + kQuietWait;
        while (!stop.stop_requested()) {
            const auto end = std::min(quietEnd, scanDeadline);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) break;
            // In short slices when the caller may stop the scan, so a stop is seen at once.
            const int slice =
                static_cast<int>(stop.stop_possible() ? std::min<int64_t>(left, kStopCheck.count()) : left);
            const auto sliceStart = Clock::now();
            const int received = DataReadWithin(0, buffer, sizeof(buffer), slice);
            // A quiet slice goes on; an error returns at once and ends the cycle.
            if (received == 0 && slice < left && Clock::now() - sliceStart >= std::chrono::milliseconds(slice) / 2)
                continue;
            if (received <= 0) break;
            CommandSet reply;
            int32_t consumed = 0;
            // Each datagram on its own; only its first record counts.
            IptvResetDecoder(0);
            if (IptvDecodeRecord(0, buffer, received, 0, &reply, &consumed) == 1 && reply.status == 0 &&
                reply.code == kDiscoveryReplyCode && IptvAddDeviceFromReply(&reply)) {
                quietEnd = Clock::now() + kQuietWait;
            }
            IptvFree(reply.data);
        }
    }
    IptvSortDeviceTables();
    IptvResetDecoder(0);
    return sent;
}

void IptvDiscardReplies(std::chrono::steady_clock::time_point until, const std::stop_token& stop) {
    using Clock = std::chrono::steady_clock;
    uint8_t buffer[kExchangeBufferSize];
    while (!stop.stop_requested()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return;
        DataReadWithin(0, buffer, sizeof(buffer), static_cast<int>(std::min<int64_t>(left, kStopCheck.count())));
    }
}
