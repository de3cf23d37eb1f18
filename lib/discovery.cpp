#include "discovery.h"

#include "device_table.h"
#include "record.h"
#include "services.h"
#include "transport.h"

namespace {
constexpr int kQueryTypeRx = 0;
constexpr int kQueryTypeTx = 1;
constexpr uint8_t kBroadcastTarget[4] = {255, 255, 255, 255};
}  // namespace

int IptvScanCycles(int scanTimeMs) { return scanTimeMs < 0 ? 0 : scanTimeMs / 1000 + 1; }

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
    DataWrite(targetIp, 0, stream.buffer, stream.length);
    IptvFreeCommandStream(&stream);
    return 0;
}

void IptvScanDevices(int deviceType, int scanTimeMs, const std::stop_token& stop) {
    const QueryRule rule = IptvQueryRuleFor(deviceType);
    const int cycles = IptvScanCycles(scanTimeMs);
    uint8_t buffer[kExchangeBufferSize];
    for (int cycle = 0; cycle < cycles && !stop.stop_requested(); ++cycle) {
        IptvSendQuery(kBroadcastTarget, &rule);  // an unsent query still waits out its cycle
        // A cycle ends after one second without a reply (or on a read error, or when stopped).
        while (!stop.stop_requested()) {
            const int received = DataRead(0, buffer, sizeof(buffer));
            if (received <= 0) break;
            CommandSet reply;
            int32_t consumed = 0;
            // Only the first record of a packet counts.
            if (IptvDecodeRecord(0, buffer, received, 0, &reply, &consumed) == 1 && reply.status == 0 &&
                reply.code == kDiscoveryReplyCode) {
                IptvAddDeviceFromReply(&reply);
            }
            IptvFree(reply.data);
        }
    }
    IptvSortDeviceTables();
    IptvResetDecoder(0);
}
