#include "jobs/direct_target.h"

#include <cstring>

#include "commands/device_table.h"
#include "commands/rx_direct.h"
#include "commands/tx_direct.h"

namespace {

std::optional<DirectFamily> TableKind(const std::array<uint8_t, 6>& mac) {
    for (const bool isTx : {true, false})
        for (const DeviceInfo& entry : CopyDeviceTable(isTx))
            if (std::memcmp(entry.macAddress, mac.data(), mac.size()) == 0)
                return isTx ? DirectFamily::Tx : DirectFamily::Rx;
    return std::nullopt;
}

}  // namespace

DirectTargetCheck CheckDirectTarget(DirectFamily wanted, const uint8_t target[4], const KnownKindFn& known) {
    DirectTargetCheck check;
    // Code 27 reads the MAC on both kinds.
    const int read = wanted == DirectFamily::Tx ? IptvTxDirectGetMacAddress(target, check.mac.data())
                                                : IptvRxDirectGetMacAddress(target, check.mac.data());
    if (read != 0) return check;
    std::optional<DirectFamily> kind = TableKind(check.mac);
    if (!kind && known) kind = known(check.mac);
    if (!kind) {
        check.verdict = DirectTargetVerdict::Unknown;
        return check;
    }
    check.kind = *kind;
    check.verdict = *kind == wanted ? DirectTargetVerdict::Matches : DirectTargetVerdict::OtherKind;
    return check;
}

const char* DirectKindWords(DirectFamily family) { return family == DirectFamily::Tx ? "a transmitter" : "a receiver"; }
