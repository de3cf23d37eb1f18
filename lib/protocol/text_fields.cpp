#include "protocol/text_fields.h"

#include "protocol/text_escape.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>

std::array<uint8_t, 32> NameFieldFromText(std::string_view utf8) {
    std::array<uint8_t, 32> field{};
    size_t length = std::min(utf8.size(), field.size());
    // Cutting inside a character would leave a device name that no longer decodes.
    if (length < utf8.size()) {
        while (length > 0 && (static_cast<uint8_t>(utf8[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(field.data(), utf8.data(), length);
    return field;
}

std::string Ipv4Text(const uint8_t address[4]) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
    return text;
}

namespace {
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

template <class T>
std::optional<T> Refuse(std::string* problem, std::string why) {
    if (problem) *problem = std::move(why);
    return std::nullopt;
}
}  // namespace

std::optional<long> ParseDecimal(std::string_view text, long low, long high, std::string* problem) {
    const std::string range = std::to_string(low) + " to " + std::to_string(high);
    if (text.empty()) return Refuse<long>(problem, "\"\" is not a number from " + range);
    long value = 0;
    bool above = false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return Refuse<long>(problem, "\"" + std::string(text) + "\" is not a number from " + range);
        // Past high the exact value no longer matters, only that it is too large.
        if (!above) above = value > (std::numeric_limits<long>::max() - 9) / 10;
        if (!above) value = value * 10 + (c - '0');
        above = above || value > high;
    }
    if (above || value < low) return Refuse<long>(problem, std::string(text) + " is out of range (" + range + ")");
    return value;
}

std::optional<std::array<uint8_t, 6>> ParseMacText(std::string_view text, std::string* problem) {
    using Mac = std::array<uint8_t, 6>;
    const auto bad = [&] {
        return Refuse<Mac>(problem,
                           "\"" + std::string(text) + "\" is not a MAC address (twelve hex digits, e.g. 001A2B3C4D5E)");
    };
    std::string digits;
    char separator = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':' || c == '-') {
            // Separators sit only between pairs, and one kind throughout.
            if (digits.size() % 2 != 0 || digits.empty() || (separator && separator != c)) return bad();
            if (i + 1 < text.size() && (text[i + 1] == ':' || text[i + 1] == '-')) return bad();
            separator = c;
            continue;
        }
        if (HexValue(c) < 0) return bad();
        digits += c;
    }
    if (digits.size() != 12 || (!text.empty() && (text.back() == ':' || text.back() == '-'))) return bad();
    Mac mac{};
    for (size_t k = 0; k < mac.size(); ++k)
        mac[k] = static_cast<uint8_t>(HexValue(digits[2 * k]) * 16 + HexValue(digits[2 * k + 1]));
    return mac;
}

std::optional<std::string> ParseDeviceName(std::string_view text, std::string* problem) {
    if (text.empty()) return Refuse<std::string>(problem, "a name cannot be empty");
    if (text.size() > kDeviceNameBytes)
        return Refuse<std::string>(problem, "\"" + TerminalText(text) + "\" is " + std::to_string(text.size()) +
                                                " bytes long (a name holds at most 32)");
    if (HasControlCharacters(text))
        return Refuse<std::string>(
            problem, "\"" + TerminalText(text) + "\" holds a control character or a byte that is not UTF-8");
    return std::string(text);
}

std::optional<bool> ParseOnOffText(std::string_view text, std::string* problem) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "on" || lower == "1" || lower == "true" || lower == "yes") return true;
    if (lower == "off" || lower == "0" || lower == "false" || lower == "no") return false;
    return Refuse<bool>(problem, "\"" + std::string(text) + "\" is neither on nor off");
}
