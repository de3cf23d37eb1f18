#include "jobs/ip_rules.h"

#include <cstring>

namespace {

const char* Ordinal(size_t index) {
    static const char* const names[] = {"1st", "2nd", "3rd", "4th"};
    return names[index];
}

uint32_t Word(const Ipv4Octets& a) { return uint32_t{a[0]} << 24 | uint32_t{a[1]} << 16 | uint32_t{a[2]} << 8 | a[3]; }

std::string Dotted(const Ipv4Octets& a) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

}  // namespace

OctetsCheck CheckOctets(const std::array<std::string, 4>& texts) {
    OctetsCheck check;
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string& text = texts[i];
        if (text.empty()) {
            check.problem = std::string("the ") + Ordinal(i) + " number is empty";
            return check;
        }
        int value = 0;
        for (char c : text) {
            if (c < '0' || c > '9' || value > 255) {
                value = 256;
                break;
            }
            value = value * 10 + (c - '0');
        }
        if (value > 255) {
            check.problem = std::string("the ") + Ordinal(i) + " number is " + text + "; it must be 0 to 255";
            return check;
        }
        check.address[i] = static_cast<uint8_t>(value);
    }
    return check;
}

std::optional<IpSetupProblem> CheckIpSetup(const Ipv4Octets& address, const Ipv4Octets& mask,
                                           const Ipv4Octets& gateway) {
    const uint32_t a = Word(address), m = Word(mask), g = Word(gateway);
    if (!IsContiguousMask(mask) || m == 0)
        return IpSetupProblem{IpField::Mask,
                              Dotted(mask) + " is not a subnet mask (ones, then zeros, such as 255.255.255.0)"};
    if (a == 0 || a == 0xFFFFFFFFu)
        return IpSetupProblem{IpField::Address, Dotted(address) + " cannot be a device's address"};
    // /31 and /32 have no subnet or broadcast address of their own.
    if (~m > 1 && ((a & ~m) == 0 || (a & ~m) == ~m))
        return IpSetupProblem{IpField::Address, Dotted(address) + " is the " +
                                                    ((a & ~m) == 0 ? "subnet's own" : "subnet's broadcast") +
                                                    " address for mask " + Dotted(mask)};
    if (g != 0 && (g & m) != (a & m))
        return IpSetupProblem{IpField::Gateway, Dotted(gateway) + " is outside the subnet of " + Dotted(address) +
                                                    " with mask " + Dotted(mask)};
    return std::nullopt;
}

const DeviceInfo* DeviceWithAddress(const std::vector<DeviceInfo>& devices, const Ipv4Octets& address,
                                    const uint8_t exceptMac[6]) {
    for (const DeviceInfo& device : devices) {
        if (std::memcmp(device.macAddress, exceptMac, sizeof device.macAddress) == 0) continue;
        if (std::memcmp(device.ipAddress, address.data(), address.size()) == 0) return &device;
    }
    return nullptr;
}

std::string FieldName(IpField field) {
    switch (field) {
        case IpField::Address: return "IP";
        case IpField::Mask: return "Netmask";
        case IpField::Gateway: return "Gateway";
    }
    return {};
}
