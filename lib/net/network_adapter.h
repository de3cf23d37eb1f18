// What start-up needs to know of one network adapter, in the platform's enumeration order.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// IANA interface types.
constexpr uint32_t kIfTypeOther = 1;
constexpr uint32_t kIfTypeEthernet = 6;
constexpr uint32_t kIfTypePpp = 23;
constexpr uint32_t kIfTypeLoopback = 24;
constexpr uint32_t kIfTypeIeee80211 = 71;

struct NetworkAdapter {
    std::string name;
    std::string description;
    uint32_t type = kIfTypeOther;
    std::vector<uint8_t> hardwareAddress;
    std::vector<std::pair<std::string, std::string>> addresses;  // dotted IPv4 address and mask
};
