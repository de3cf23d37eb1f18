// Choice of the PC's address, mask and subnet broadcast address from the adapter list. Pure apart
// from the diagnostic lines and the mask hand-over.
#pragma once
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "net/network_adapter.h"

struct AdapterSelection {
    bool accepted = false;
    uint8_t mDeviceIp[4] = {};
    uint8_t mDeviceMaskIp[4] = {};
    uint8_t mDeviceBroadcastIp[4] = {};
};

using SubnetMaskSink = std::function<void(const uint8_t mask[4])>;

// Walks the adapters in order and stops at the first wired Ethernet adapter accepted; every entry
// converted hands its mask to setSubnetMask (the last one wins).
AdapterSelection IptvSelectAdapter(const std::vector<NetworkAdapter>& adapters, const SubnetMaskSink& setSubnetMask);
// Same, handing masks to the transport (IptvSetSubnetMask).
AdapterSelection IptvSelectAdapter(const std::vector<NetworkAdapter>& adapters);

// "a.b.c.d" to 4 bytes: decimal pieces, low 8 bits kept, at most four pieces, missing ones 0.
void IptvParseDottedAddress(std::string_view text, uint8_t out[4]);
