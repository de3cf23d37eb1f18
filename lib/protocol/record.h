// Command records: the unit of every request and reply. Pure codec, no I/O.
#pragma once
#include <cstddef>
#include <cstdint>

struct CommandSet {
    int32_t code = 0;         // only the low 16 bits travel
    uint8_t* data = nullptr;  // decoded replies: length + 1 bytes owned by the receiver (IptvFree)
    int32_t length = 0;       // data bytes
    uint8_t status = 0;       // 0 ok, 1 zero length / no memory, 2 header checksum, 3 data checksum
};

struct CommandStream {
    uint8_t* buffer = nullptr;  // allocated by the encoder
    int32_t length = 0;         // n + 7
};

struct DecoderContext {
    int32_t state = 0;  // 0 seek, 1 header, 2 check header, 3 body, 4 complete, 5 failed
    uint8_t header[5] = {};
    int32_t headerCount = 0;
    int32_t code = 0;
    uint8_t* data = nullptr;
    int32_t length = 0;  // body bytes including the data checksum
    int32_t dataCount = 0;
    int32_t staleLimit = 0;
};

constexpr uint8_t kRecordStart = 0x74;
constexpr int kRecordOverhead = 7;
// Failure markers that never travel as real commands.
constexpr int32_t kCodeNoReply = 0xFFFD;
constexpr int32_t kCodeDeviceError = 0xFFFE;
constexpr int32_t kCodeBadHeader = 0xFFFF;

int IptvEncodeCommand(const CommandSet* commandSet, CommandStream* stream);
void IptvFreeCommandStream(CommandStream* stream);

// The two process-wide reply decoders, picked by useTcp (1 TCP, 0 UDP).
void IptvDecoderInit(int32_t staleLimit);
void IptvResetDecoder(int useTcp);
int IptvDecodeRecord(int useTcp, const uint8_t* bytes, int32_t count, int32_t waited, CommandSet* out,
                     int32_t* consumed);

// The same state machine on a caller-owned context (device side, tests, benchmarks).
void IptvDecoderContextReset(DecoderContext* context);
int IptvDecodeRecordWith(DecoderContext* context, const uint8_t* bytes, int32_t count, int32_t waited, CommandSet* out,
                         int32_t* consumed);

uint8_t IptvChecksum(const uint8_t* bytes, int32_t count);
bool IptvVerifyChecksum(const uint8_t* bytes, int32_t count, uint8_t expected);

// The size of the record that starts at bytes[0], from its header alone: 0 when the header is not all
// here, -1 when it is not a record's header. A reader learns from it how much more to wait for.
int IptvRecordSize(const uint8_t* bytes, int32_t count);

// Strict parse of one record that starts at bytes[0] (requests arriving at a device, where the
// envelope position is known). Returns the record size, 0 when more bytes are needed, -1 when
// malformed. out->data points into bytes (not owned).
int IptvParseRecordAt(const uint8_t* bytes, int32_t count, CommandSet* out);

// True when a deciphered device packet already holds one complete record after a device port marker,
// so a reader may stop waiting for further segments.
bool IptvPacketHasCompleteRecord(const uint8_t* bytes, int32_t count);
