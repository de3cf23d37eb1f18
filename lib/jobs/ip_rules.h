// Checks on an address block before it is sent to a device, shared by the window and the
// command-line tool. Pure: no sockets, no tables.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/ipv4.h"
#include "protocol/device_info.h"

// One address as typed: each octet's text (digits only). Blank, more than three digits or a value
// above 255 is a problem; the message names the octet ("the 3rd number is 300; it must be 0 to 255").
struct OctetsCheck {
    Ipv4Octets address{};
    std::string problem;  // empty when the address is usable
};
OctetsCheck CheckOctets(const std::array<std::string, 4>& texts);

enum class IpField { Address, Mask, Gateway };
struct IpSetupProblem {
    IpField field;
    std::string message;
};
// Address, mask and gateway together: a usable host address (not 0.0.0.0, not the subnet's own or
// broadcast address), a contiguous mask that is not 0.0.0.0, and a gateway inside the subnet
// (0.0.0.0 means none).
std::optional<IpSetupProblem> CheckIpSetup(const Ipv4Octets& address, const Ipv4Octets& mask,
                                           const Ipv4Octets& gateway);

// The device other than the one with this MAC that already has this address, if any.
const DeviceInfo* DeviceWithAddress(const std::vector<DeviceInfo>& devices, const Ipv4Octets& address,
                                    const uint8_t exceptMac[6]);

std::string FieldName(IpField field);  // "IP", "Netmask", "Gateway": the labels the user sees
