#include "setup_values.h"

#include <algorithm>
#include <cstdio>

int BaudPosition(int baud) {
    const auto* found = std::find(kBaudRates.begin(), kBaudRates.end(), baud);
    return found == kBaudRates.end() ? 0 : static_cast<int>(found - kBaudRates.begin());
}

int BaudValue(int position) {
    return position >= 0 && position < static_cast<int>(kBaudRates.size()) ? kBaudRates[position] : kBaudRates[0];
}

int SmallEnumPosition(int value, int count) { return value > 0 && value < count ? value : 0; }

int SmallEnumValue(int position, int count) { return SmallEnumPosition(position, count); }

int HdDownscalePosition(int mode) { return mode == 2 ? 1 : 0; }

int HdDownscaleValue(int position) { return position + 1; }

int ScreenPosition(int mode) { return mode == 0 ? 1 : 0; }

int ScreenValue(int position) { return position == 1 ? 0 : 1; }

uint16_t DecimalLow16(std::string_view text) {
    uint16_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = static_cast<uint16_t>(value * 10 + (c - '0'));  // wraps: the low 16 bits of the whole number
    }
    return value;
}

std::optional<uint16_t> DecimalUint16(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    return static_cast<uint16_t>(value);
}

namespace {
uint8_t HexDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    return 0;
}
}  // namespace

std::array<uint8_t, 6> MacFromText(std::string_view text) {
    std::array<uint8_t, 6> mac{};
    auto at = [&](size_t i) { return i < text.size() ? HexDigit(text[i]) : uint8_t{0}; };
    for (size_t i = 0; i < mac.size(); ++i) mac[i] = static_cast<uint8_t>(at(2 * i) << 4 | at(2 * i + 1));
    return mac;
}

std::string_view FieldText(const uint8_t* field, size_t size) {
    const auto* end = std::find(field, field + size, uint8_t{0});
    return {reinterpret_cast<const char*>(field), static_cast<size_t>(end - field)};
}

std::string Ipv4Text(const uint8_t address[4]) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
    return text;
}
