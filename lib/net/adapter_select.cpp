#include "net/adapter_select.h"

#include <algorithm>
#include <cctype>

#include "base/services.h"
#include "net/transport.h"

namespace {

// An adapter with this hardware address is never chosen, whatever it carries.
constexpr uint8_t kPassedOverHardwareAddress[6] = {0xF4, 0x6B, 0x8C, 0x87, 0x1F, 0x54};

const char* TypeLine(uint32_t type) {
    switch (type) {
        case 1: return "netstyle:OTHER \n";
        case 6: return "netstyle:ETHERNET \n";
        case 9: return "netstyle:TOKENRING \n";
        case 15: return "netstyle:FDDI \n";
        case 23: return "netstyle:PPP \n";
        case 24: return "netstyle:LOOPBACK \n";
        case 28: return "netstyle:SLIP \n";
        case 71: return "IF_TYPE_IEEE80211 \n";
        default: return nullptr;
    }
}

bool IsCandidate(const NetworkAdapter& adapter) {
    if (adapter.type != kIfTypeEthernet) return false;
    return !std::equal(adapter.hardwareAddress.begin(), adapter.hardwareAddress.end(),
                       std::begin(kPassedOverHardwareAddress), std::end(kPassedOverHardwareAddress));
}

}  // namespace

void IptvParseDottedAddress(std::string_view text, uint8_t out[4]) {
    for (int k = 0; k < 4; ++k) out[k] = 0;
    int piece = 0;
    size_t start = 0;
    while (piece < 4 && start <= text.size()) {
        size_t end = text.find('.', start);
        if (end == std::string_view::npos) end = text.size();
        // Leading decimal digits, as a C string-to-number conversion reads them; low 8 bits kept.
        uint32_t value = 0;
        for (size_t i = start; i < end && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
            value = value * 10 + static_cast<uint32_t>(text[i] - '0');
        out[piece++] = static_cast<uint8_t>(value);
        if (end == text.size()) break;
        start = end + 1;
    }
}

AdapterSelection IptvSelectAdapter(const std::vector<NetworkAdapter>& adapters, const SubnetMaskSink& setSubnetMask) {
    AdapterSelection selection;
    int cardNumber = 0;
    for (const NetworkAdapter& adapter : adapters) {
        IptvLog("card num:%d \n", cardNumber++);
        IptvLog("card name:%s \n", adapter.name.c_str());
        IptvLog("card des:%s \n", adapter.description.c_str());
        if (const char* line = TypeLine(adapter.type)) IptvLog("%s", line);
        if (!IsCandidate(adapter)) continue;

        selection.accepted = true;
        for (const auto& [address, mask] : adapter.addresses) {
            IptvParseDottedAddress(address, selection.mDeviceIp);
            // No link yet: this adapter is dropped, though its mask is still handed over below.
            const bool unusable = selection.mDeviceIp[0] == 0;
            if (unusable) selection.accepted = false;
            IptvParseDottedAddress(mask, selection.mDeviceMaskIp);
            for (int k = 0; k < 4; ++k)
                selection.mDeviceBroadcastIp[k] =
                    static_cast<uint8_t>(selection.mDeviceIp[k] | static_cast<uint8_t>(~selection.mDeviceMaskIp[k]));
            IptvLog("mDeviceBroadcastIp:%d,%d,%d,%d+++\n", selection.mDeviceBroadcastIp[0],
                    selection.mDeviceBroadcastIp[1], selection.mDeviceBroadcastIp[2], selection.mDeviceBroadcastIp[3]);
            if (setSubnetMask) setSubnetMask(selection.mDeviceMaskIp);
            if (unusable) break;
        }
        if (selection.accepted) break;
    }
    return selection;
}

AdapterSelection IptvSelectAdapter(const std::vector<NetworkAdapter>& adapters) {
    return IptvSelectAdapter(adapters, [](const uint8_t mask[4]) { IptvSetSubnetMask(mask); });
}
