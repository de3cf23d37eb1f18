#include "commands/direct_command.h"

#include <cstring>

#include "base/services.h"
#include "protocol/envelope.h"  // kMaxPayload

namespace {

thread_local bool t_lastUnanswered = false;

CommandRoute RouteOf(DirectFamily family) {
    return family == DirectFamily::Rx ? CommandRoute::RxDirect : CommandRoute::TxDirect;
}

}  // namespace

void IptvDirectSetExchange(DirectFamily family, DirectExchangeFn exchange) {
    IptvSetCommandExchange(RouteOf(family), exchange);
}

DirectExchangeFn IptvDirectExchangeOf(DirectFamily family) { return IptvCommandExchangeOf(RouteOf(family)); }

int DirectRun(DirectFamily family, const uint8_t target[4], int32_t code, const uint8_t* payload, int32_t payloadLength,
              const DirectReplyReader& read) {
    const CommandRun run = RunCommand(RouteOf(family), target, code, payload, payloadLength, read);
    t_lastUnanswered = run.unanswered;
    return run.result;
}

bool DirectLastRunUnanswered() { return t_lastUnanswered; }

int DirectSendByte(DirectFamily family, const uint8_t target[4], int32_t code, uint8_t value) {
    return DirectRun(family, target, code, &value, 1, nullptr);
}

int DirectSendFlag(DirectFamily family, const uint8_t target[4], int32_t code, int mode) {
    return DirectSendByte(family, target, code, mode == 1 ? 1 : 0);
}

int DirectSendU16(DirectFamily family, const uint8_t target[4], int32_t code, uint16_t value) {
    uint8_t pBuffer[2];
    WriteBigEndian16(pBuffer, value);
    return DirectRun(family, target, code, pBuffer, sizeof pBuffer, nullptr);
}

int DirectSendU32(DirectFamily family, const uint8_t target[4], int32_t code, uint32_t value) {
    uint8_t pBuffer[4];
    WriteBigEndian32(pBuffer, value);
    return DirectRun(family, target, code, pBuffer, sizeof pBuffer, nullptr);
}

int DirectSendBytes(DirectFamily family, const uint8_t target[4], int32_t code, const uint8_t* bytes, int32_t count) {
    if (bytes == nullptr || count < 0 || count > kDirectMaxFixedPayload) return -1;
    uint8_t pBuffer[kDirectMaxFixedPayload] = {};
    std::memcpy(pBuffer, bytes, static_cast<size_t>(count));
    return DirectRun(family, target, code, pBuffer, count, nullptr);
}

int DirectSendBlock(DirectFamily family, const uint8_t target[4], int32_t code, const uint8_t* bytes, int32_t count) {
    if (count == 0 || bytes == nullptr) return 0;
    // Beyond what one packet carries nothing would be sent; fail now instead of after the wait.
    if (count < 0 || count > kMaxPayload - kRecordOverhead - 4) return -1;
    auto* pBuffer = static_cast<uint8_t*>(IptvMalloc(static_cast<size_t>(count) + 4));
    if (pBuffer == nullptr) return -1;
    WriteBigEndian32(pBuffer, static_cast<uint32_t>(count));
    std::memcpy(pBuffer + 4, bytes, static_cast<size_t>(count));
    const int result = DirectRun(family, target, code, pBuffer, count + 4, nullptr);
    IptvFree(pBuffer);
    return result;
}

int DirectGetByte(DirectFamily family, const uint8_t target[4], int32_t code, int32_t offset, int* out,
                  uint8_t request) {
    return DirectRun(family, target, code, &request, 1, [&](const uint8_t* data, int32_t length) {
        if (!ReplyHolds(length, offset, 1)) return false;
        *out = data[offset];
        return true;
    });
}

int DirectGetFlag(DirectFamily family, const uint8_t target[4], int32_t code, int32_t offset, int* out) {
    int value = 0;
    const int result = DirectGetByte(family, target, code, offset, &value);
    if (result == 0) *out = value != 0 ? 1 : 0;
    return result;
}

int DirectGetU16(DirectFamily family, const uint8_t target[4], int32_t code, int32_t offset, uint16_t* out,
                 uint8_t request) {
    return DirectRun(family, target, code, &request, 1, [&](const uint8_t* data, int32_t length) {
        if (!ReplyHolds(length, offset, 2)) return false;
        *out = ReadBigEndian16(data + offset);
        return true;
    });
}

int DirectGetByteAsU16(DirectFamily family, const uint8_t target[4], int32_t code, int32_t offset, uint16_t* out) {
    int value = 0;
    const int result = DirectGetByte(family, target, code, offset, &value);
    if (result == 0) *out = static_cast<uint16_t>(value);
    return result;
}

int DirectGetU32(DirectFamily family, const uint8_t target[4], int32_t code, int32_t offset, int* out) {
    const uint8_t request = 0;
    return DirectRun(family, target, code, &request, 1, [&](const uint8_t* data, int32_t length) {
        if (!ReplyHolds(length, offset, 4)) return false;
        *out = static_cast<int>(ReadBigEndian32(data + offset));
        return true;
    });
}

int DirectGetBytes(DirectFamily family, const uint8_t target[4], int32_t code, int32_t offset, int32_t count,
                   uint8_t* out) {
    const uint8_t request = 0;
    return DirectRun(family, target, code, &request, 1, [&](const uint8_t* data, int32_t length) {
        if (!ReplyHolds(length, offset, count)) return false;
        std::memcpy(out, data + offset, static_cast<size_t>(count));
        return true;
    });
}

int DirectGetBytesAfterStatus(DirectFamily family, const uint8_t target[4], int32_t code, int32_t count, uint8_t* out) {
    const uint8_t request = 0;
    return DirectRun(family, target, code, &request, 1, [&](const uint8_t* data, int32_t length) {
        if (!ReplyHolds(length, 0, 1) || data[0] != 0) return false;
        if (!ReplyHolds(length, 1, count)) return false;
        std::memcpy(out, data + 1, static_cast<size_t>(count));
        return true;
    });
}

int DirectGetTwoBytes(DirectFamily family, const uint8_t target[4], int32_t code, int32_t offset, int* first,
                      int* second) {
    const uint8_t request = 0;
    return DirectRun(family, target, code, &request, 1, [&](const uint8_t* data, int32_t length) {
        if (!ReplyHolds(length, offset, 2)) return false;
        *first = data[offset];
        *second = data[offset + 1];
        return true;
    });
}

int DirectGetBlock(DirectFamily family, const uint8_t target[4], int32_t code, uint8_t** out, int* countOut) {
    const uint8_t request = 0;
    uint8_t* pBlock = nullptr;
    int32_t blockCount = 0;
    const int result = DirectRun(family, target, code, &request, 1, [&](const uint8_t* data, int32_t length) {
        if (!ReplyHolds(length, 0, 4)) return false;
        const uint32_t n = ReadBigEndian32(data);
        if (n > static_cast<uint32_t>(length - 4)) return false;
        if (n == 0) return true;
        pBlock = static_cast<uint8_t*>(IptvMalloc(n));
        if (pBlock == nullptr) return false;
        std::memcpy(pBlock, data + 4, n);
        blockCount = static_cast<int32_t>(n);
        return true;
    });
    // The caller always gets a block it may free, or none.
    *out = result == 0 ? pBlock : nullptr;
    *countOut = result == 0 ? blockCount : 0;
    return result;
}
