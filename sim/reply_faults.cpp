/*
 * Turns a device's reply into the record packets it sends, after applying its fault switches.
 * Those switches can silence it, replace the reply with the device-error code, cut its data, put a
 * record with another code in front, or flip a checksum byte. SimFaultsCover decides whether the
 * switches apply at all: an empty code set covers every request.
 */
#include "reply_faults.h"

#include <algorithm>

#include "base/services.h"
#include "protocol/record.h"

namespace {
constexpr int kHeaderChecksumAt = 5;
}

bool SimFaultsCover(const SimFaults& faults, int32_t requestCode) {
    return faults.codes.empty() || faults.codes.count(requestCode) != 0;
}

std::vector<uint8_t> SimEncodeRecord(int32_t code, const std::vector<uint8_t>& data) {
    CommandSet set;
    set.code = code;
    set.data = const_cast<uint8_t*>(data.data());
    set.length = static_cast<int32_t>(data.size());
    CommandStream stream;
    if (IptvEncodeCommand(&set, &stream) != 0) return {};
    // Copies out of the library's buffer and then frees that buffer, so the vector owns the bytes.
    std::vector<uint8_t> bytes(stream.buffer, stream.buffer + stream.length);
    IptvFreeCommandStream(&stream);
    return bytes;
}

std::vector<std::vector<uint8_t>> SimShapeReply(const SimFaults& faults, SimReply reply) {
    if (faults.silent) return {};
    if (faults.deviceError) reply = {kSimDeviceErrorCode, {}};
    if (faults.truncateReplyTo >= 0 && reply.data.size() > static_cast<size_t>(faults.truncateReplyTo))
        reply.data.resize(static_cast<size_t>(faults.truncateReplyTo));

    std::vector<std::vector<uint8_t>> packets;
    if (faults.foreignReplyFirst) {
        // A late reply to some other request, as a slow device might still send.
        const int32_t foreign = reply.code + 2 < kCodeNoReply ? reply.code + 2 : 2;
        packets.push_back(SimEncodeRecord(foreign, reply.data));
    }
    std::vector<uint8_t> record = SimEncodeRecord(reply.code, reply.data);
    // If encoding fails nothing is sent, not even the foreign record.
    if (record.empty()) return {};
    if (faults.corruptHeaderChecksum) record[kHeaderChecksumAt] ^= 0xFF;
    if (faults.corruptDataChecksum) record.back() ^= 0xFF;
    packets.push_back(std::move(record));
    // Drops a foreign record whose encoding failed.
    std::erase_if(packets, [](const auto& p) { return p.empty(); });
    return packets;
}
