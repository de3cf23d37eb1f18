// Arbitrary packets into the reply decoder, split into reads at fuzzer-chosen points, on both contexts.
#include <cstddef>
#include <cstdint>

#include "base/services.h"
#include "protocol/record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = (IptvDecoderInit(2000), true);
    (void)once;
    if (size < 2) return 0;
    const int useTcp = data[0] & 1;
    const int32_t chunk = data[1] % 64 + 1;
    const int32_t waited = (data[0] >> 1) * 100;
    data += 2;
    size -= 2;
    for (size_t at = 0; at < size;) {
        int32_t count = static_cast<int32_t>(size - at < static_cast<size_t>(chunk) ? size - at : chunk);
        CommandSet out;
        int32_t consumed = 0;
        if (IptvDecodeRecord(useTcp, data + at, count, waited, &out, &consumed)) {
            if (out.data) IptvFree(out.data);
            if (consumed < 1) consumed = count;
        }
        if (consumed > count || consumed < 0) __builtin_trap();
        at += static_cast<size_t>(consumed ? consumed : count);
        CommandSet parsed;
        IptvParseRecordAt(data + at - (consumed ? consumed : count), consumed ? consumed : count, &parsed);
        IptvPacketHasCompleteRecord(data, static_cast<int32_t>(at));
    }
    IptvResetDecoder(useTcp);
    return 0;
}
