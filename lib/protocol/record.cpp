#include "protocol/record.h"

#include <algorithm>
#include <cstring>

#include "base/services.h"

namespace {

// A device's envelope ends with its own port right before the record: 9001 or 9002.
constexpr uint8_t kDevicePortHigh = 0x23;
constexpr uint8_t kDeviceTcpPortLow = 0x29;
constexpr uint8_t kDeviceUdpPortLow = 0x2A;
constexpr int kHeaderSize = 5;

DecoderContext gDecoders[2];  // [0] UDP, [1] TCP

DecoderContext& decoderFor(int useTcp) { return gDecoders[useTcp ? 1 : 0]; }

bool startsRecordAt(const uint8_t* bytes, int32_t position) {
    return bytes[position] == kRecordStart && position >= 3 && bytes[position - 2] == kDevicePortHigh &&
           (bytes[position - 1] == kDeviceTcpPortLow || bytes[position - 1] == kDeviceUdpPortLow);
}

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

// Eight bytes at a time: each byte lane adds modulo 256 with no carry into the next, and the
// lanes' sum at the end is the bytes' sum. An upload chunk's two checksums cost a byte loop more
// than its cipher.
uint8_t IptvChecksum(const uint8_t* bytes, int32_t count) {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL, kHigh = 0x8080808080808080ULL;
    uint64_t lanes = 0;
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        lanes = ((lanes & kLow7) + (word & kLow7)) ^ ((lanes ^ word) & kHigh);
    }
    uint32_t sum = 0;
    for (int lane = 0; lane < 8; ++lane) sum += static_cast<uint8_t>(lanes >> (8 * lane));
    for (; i < count; ++i) sum += bytes[i];
    return static_cast<uint8_t>(sum);
}

bool IptvVerifyChecksum(const uint8_t* bytes, int32_t count, uint8_t expected) {
    return IptvChecksum(bytes, count) == expected;
}

int IptvEncodeCommand(const CommandSet* commandSet, CommandStream* stream) {
    const int32_t n = commandSet->length;
    if (n < 0 || n > 0xFFFE) return 1;
    auto* buffer = static_cast<uint8_t*>(IptvMalloc(static_cast<size_t>(n) + kRecordOverhead));
    if (!buffer) return 1;
    buffer[0] = kRecordStart;
    buffer[1] = static_cast<uint8_t>(commandSet->code >> 8);
    buffer[2] = static_cast<uint8_t>(commandSet->code);
    buffer[3] = static_cast<uint8_t>((n + 1) >> 8);
    buffer[4] = static_cast<uint8_t>(n + 1);
    buffer[5] = IptvChecksum(buffer + 1, 4);
    IptvMemCopy(buffer + 6, commandSet->data, static_cast<size_t>(n));
    buffer[6 + n] = IptvChecksum(buffer + 6, n);
    stream->buffer = buffer;
    stream->length = n + kRecordOverhead;
    return 0;
}

void IptvFreeCommandStream(CommandStream* stream) {
    if (stream->buffer) IptvFree(stream->buffer);
    stream->buffer = nullptr;
    stream->length = 0;
}

void IptvDecoderContextReset(DecoderContext* context) {
    context->state = 0;
    context->headerCount = 0;
    if (context->data) IptvFree(context->data);
    context->data = nullptr;
    context->length = 0;
    context->dataCount = 0;
}

void IptvDecoderInit(int32_t staleLimit) {
    for (DecoderContext& context : gDecoders) {
        if (context.data) IptvFree(context.data);
        context = DecoderContext{};
        context.staleLimit = staleLimit;
    }
}

void IptvResetDecoder(int useTcp) { IptvDecoderContextReset(&decoderFor(useTcp)); }

int IptvDecodeRecordWith(DecoderContext* context, const uint8_t* bytes, int32_t count, int32_t waited, CommandSet* out,
                         int32_t* consumed) {
    if (waited >= context->staleLimit) IptvDecoderContextReset(context);
    int32_t position = 0;
    if (count < 0) count = 0;
    for (;;) {
        switch (context->state) {
            case 0:
                if (position >= count) goto ranOut;
                if (startsRecordAt(bytes, position)) context->state = 1;
                ++position;
                break;
            case 1: {
                if (position >= count) goto ranOut;
                const int32_t take = std::min(count - position, kHeaderSize - context->headerCount);
                IptvMemCopy(context->header + context->headerCount, bytes + position, static_cast<size_t>(take));
                context->headerCount += take;
                position += take;
                if (context->headerCount == kHeaderSize) context->state = 2;
                break;
            }
            case 2:
                if (IptvChecksum(context->header, 4) == context->header[4]) {
                    context->code = be16(context->header);
                    context->length = be16(context->header + 2);
                    context->dataCount = 0;
                    if (context->length == 0) {
                        out->status = 1;
                        context->state = 5;
                    } else if (!(context->data = static_cast<uint8_t*>(IptvMalloc(context->length)))) {
                        out->status = 1;
                        context->state = 5;
                    } else {
                        context->state = 3;
                    }
                } else {
                    out->code = kCodeBadHeader;
                    out->status = 2;
                    context->state = 5;
                }
                break;
            case 3: {
                if (position >= count) goto ranOut;
                const int32_t take = std::min(count - position, context->length - context->dataCount);
                IptvMemCopy(context->data + context->dataCount, bytes + position, static_cast<size_t>(take));
                context->dataCount += take;
                position += take;
                if (context->dataCount == context->length) {
                    if (IptvChecksum(context->data, context->length - 1) == context->data[context->length - 1]) {
                        context->state = 4;
                    } else {
                        out->status = 3;
                        context->state = 5;
                    }
                }
                break;
            }
            case 4:
                out->code = context->code;
                out->data = context->data;
                out->length = context->length - 1;
                out->status = 0;
                context->data = nullptr;  // handed over
                IptvDecoderContextReset(context);
                *consumed = position;
                return 1;
            default:  // 5
                out->data = nullptr;
                out->length = 0;
                IptvDecoderContextReset(context);
                *consumed = position;
                return 1;
        }
    }
ranOut:
    *consumed = position;
    return 0;
}

int IptvDecodeRecord(int useTcp, const uint8_t* bytes, int32_t count, int32_t waited, CommandSet* out,
                     int32_t* consumed) {
    return IptvDecodeRecordWith(&decoderFor(useTcp), bytes, count, waited, out, consumed);
}

int IptvRecordSize(const uint8_t* bytes, int32_t count) {
    if (count < kRecordOverhead - 1) return 0;
    if (bytes[0] != kRecordStart || IptvChecksum(bytes + 1, 4) != bytes[5]) return -1;
    const int32_t length = be16(bytes + 3);
    return length == 0 ? -1 : 6 + length;
}

int IptvParseRecordAt(const uint8_t* bytes, int32_t count, CommandSet* out) {
    const int size = IptvRecordSize(bytes, count);
    if (size <= 0) return size;
    if (count < size) return 0;
    const int32_t length = size - 6;
    if (IptvChecksum(bytes + 6, length - 1) != bytes[5 + length]) return -1;
    out->code = be16(bytes + 1);
    out->data = const_cast<uint8_t*>(bytes + 6);
    out->length = length - 1;
    out->status = 0;
    return 6 + length;
}

bool IptvPacketHasCompleteRecord(const uint8_t* bytes, int32_t count) {
    for (int32_t position = 3; position < count; ++position) {
        if (!startsRecordAt(bytes, position)) continue;
        if (count - position < 6) return false;
        return count - position >= 6 + be16(bytes + position + 3);
    }
    return false;
}
