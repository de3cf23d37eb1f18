// The shared machinery under every direct command: one row per command is a code, a payload shape
// and the reply positions it reads. Reply lengths are checked before every read.
#pragma once
#include <cstdint>
#include <functional>

#include "commands/command_run.h"
#include "protocol/record.h"

using DirectExchangeFn = ExchangeFn;

enum class DirectFamily { Rx, Tx };

// Tests swap a family's exchange to run commands without sockets; nullptr restores the real one.
void IptvDirectSetExchange(DirectFamily family, DirectExchangeFn exchange);
DirectExchangeFn IptvDirectExchangeOf(DirectFamily family);

using DirectReplyReader = ReplyReader;

// RunCommand on the family's direct route. Returns 0 or -1.
int DirectRun(DirectFamily family, const uint8_t target[4], int32_t code, const uint8_t* payload, int32_t payloadLength,
              const DirectReplyReader& read);

// True when the last DirectRun on this thread ended without any answer from the device (the
// exchange gave up waiting), as opposed to an answer that was refused, short or malformed.
bool DirectLastRunUnanswered();

// Pure helpers over reply bytes.
inline bool ReplyHolds(int32_t length, int32_t offset, int32_t size) {
    return offset >= 0 && size >= 0 && length >= offset && length - offset >= size;
}
inline uint16_t ReadBigEndian16(const uint8_t* bytes) { return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]); }
inline uint32_t ReadBigEndian32(const uint8_t* bytes) {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}
inline void WriteBigEndian16(uint8_t* bytes, uint16_t value) {
    bytes[0] = static_cast<uint8_t>(value >> 8);
    bytes[1] = static_cast<uint8_t>(value);
}
inline void WriteBigEndian32(uint8_t* bytes, uint32_t value) {
    WriteBigEndian16(bytes, static_cast<uint16_t>(value >> 16));
    WriteBigEndian16(bytes + 2, static_cast<uint16_t>(value));
}

// Payload shapes. A read command sends one byte, `request` (0 but for the bit-rate selector).
int DirectSendByte(DirectFamily family, const uint8_t target[4], int32_t code, uint8_t value);
// 1 only for mode 1: a stray value switches the setting off rather than passing through.
int DirectSendFlag(DirectFamily family, const uint8_t target[4], int32_t code, int mode);
int DirectSendU16(DirectFamily family, const uint8_t target[4], int32_t code, uint16_t value);
int DirectSendU32(DirectFamily family, const uint8_t target[4], int32_t code, uint32_t value);
// count is at most kDirectMaxFixedPayload (IP settings, MAC, name, 16-byte buffers).
int DirectSendBytes(DirectFamily family, const uint8_t target[4], int32_t code, const uint8_t* bytes, int32_t count);
constexpr int32_t kDirectMaxFixedPayload = 32;
// 4-byte big-endian count then the bytes; nothing is sent for count 0 or no bytes.
int DirectSendBlock(DirectFamily family, const uint8_t target[4], int32_t code, const uint8_t* bytes, int32_t count);

// Reply shapes.
int DirectGetByte(DirectFamily family, const uint8_t target[4], int32_t code, int32_t offset, int* out,
                  uint8_t request = 0);
int DirectGetFlag(DirectFamily family, const uint8_t target[4], int32_t code, int32_t offset, int* out);
int DirectGetU16(DirectFamily family, const uint8_t target[4], int32_t code, int32_t offset, uint16_t* out,
                 uint8_t request = 0);
int DirectGetByteAsU16(DirectFamily family, const uint8_t target[4], int32_t code, int32_t offset, uint16_t* out);
int DirectGetU32(DirectFamily family, const uint8_t target[4], int32_t code, int32_t offset, int* out);
int DirectGetBytes(DirectFamily family, const uint8_t target[4], int32_t code, int32_t offset, int32_t count,
                   uint8_t* out);
// Byte 0 is a status that must be 0; the value follows from byte 1.
int DirectGetBytesAfterStatus(DirectFamily family, const uint8_t target[4], int32_t code, int32_t count, uint8_t* out);
int DirectGetTwoBytes(DirectFamily family, const uint8_t target[4], int32_t code, int32_t offset, int* first,
                      int* second);
// A 4-byte big-endian count n, then n bytes: see IptvRxDirectCommand500.
int DirectGetBlock(DirectFamily family, const uint8_t target[4], int32_t code, uint8_t** out, int* countOut);
