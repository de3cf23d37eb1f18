#include "base/ipv4.h"

std::optional<Ipv4Octets> ParseDottedQuad(const std::string& text) {
    Ipv4Octets address{};
    size_t part = 0;
    int value = 0;
    int digits = 0;
    for (char c : text) {
        if (c == '.') {
            if (digits == 0 || ++part == address.size()) return std::nullopt;
            digits = 0;
            value = 0;
        } else if (c >= '0' && c <= '9' && digits < 3) {
            value = value * 10 + (c - '0');
            if (value > 255) return std::nullopt;
            address[part] = static_cast<uint8_t>(value);
            ++digits;
        } else {
            return std::nullopt;
        }
    }
    if (part != 3 || digits == 0) return std::nullopt;
    return address;
}

bool IsContiguousMask(const Ipv4Octets& mask) {
    const uint32_t word = uint32_t{mask[0]} << 24 | uint32_t{mask[1]} << 16 | uint32_t{mask[2]} << 8 | mask[3];
    // Ones then zeros: the inverted mask plus one is a power of two (or zero for all ones).
    const uint32_t hosts = ~word;
    return (hosts & (hosts + 1)) == 0;
}
