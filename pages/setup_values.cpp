#include "setup_values.h"

#include <algorithm>
#include <stdexcept>
#include <string>

const DeviceSetting& PageSetting(DirectFamily family, std::string_view key) {
    if (const DeviceSetting* setting = FindSetting(family, key)) return *setting;
    throw std::logic_error("no device setting \"" + std::string(key) + "\"");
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
