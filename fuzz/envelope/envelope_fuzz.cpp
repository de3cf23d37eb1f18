// Arbitrary bytes as a received packet, opened with the right key and a wrong one; and as a payload,
// sealed and opened again, which must give back exactly the envelope and the payload.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/services.h"
#include "protocol/envelope.h"
#include "protocol/record.h"

namespace {
const uint8_t kKey[kCipherKeySize + 1] = "0123456789abcdef0123456789ABCDEF";
const uint8_t kWrongKey[kCipherKeySize + 1] = "0123456789abcdef0123456789ABCDEG";
const uint8_t kIv[kCipherIvSize + 1] = "fedcba9876543210";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = (IptvSilenceLog(), true);
    (void)once;
    const int length = static_cast<int>(size);
    std::vector<uint8_t> plain(size + 1);
    for (const uint8_t* key : {kKey, kWrongKey}) {
        IptvOpenPacket(data, length, plain.data(), key, kIv);
        IptvPacketHasCompleteRecord(plain.data(), length);
    }

    if (size > static_cast<size_t>(kMaxPayload)) return 0;
    const uint8_t source[4] = {127, 0, 0, 10};
    std::vector<uint8_t> cipher(kCipherBufferSize);
    const int sealed = IptvSealPacket(source, kDeviceUdpPort, data, length, cipher.data(), kKey, kIv);
    const int expected = (kEnvelopeHeaderSize + length) / 16 * 16 + 16;
    if (sealed != expected) __builtin_trap();
    std::vector<uint8_t> opened(static_cast<size_t>(sealed));
    IptvOpenPacket(cipher.data(), sealed, opened.data(), kKey, kIv);
    if (std::memcmp(opened.data(), kEnvelopeMagic, kEnvelopeMagicLength) != 0 ||
        std::memcmp(opened.data() + 8, source, 4) != 0 || opened[12] != (kDeviceUdpPort >> 8) ||
        opened[13] != (kDeviceUdpPort & 0xFF) || (length > 0 && std::memcmp(opened.data() + 14, data, size) != 0))
        __builtin_trap();
    IptvOpenPacket(cipher.data(), sealed, opened.data(), kWrongKey, kIv);
    return 0;
}
