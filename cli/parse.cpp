/*
 * Turns command-line text into MAC, IPv4, number and on/off values, and formats byte addresses
 * back into text. Each rejection is a UsageError that names the option.
 */
#include "parse.h"

#include <cctype>
#include <cstdio>

namespace {
// Value of one hex digit of either case, or -1 for any other character.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// True only for a non-empty run of ASCII digits, so signs and spaces fail.
bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}
}  // namespace

// Accepts twelve hex digits, optionally split by ':' or '-' after an even count of digits.
// "00:1A-2B:3C:4D:5E" fails on mixed separators, and "0:01A2B3C4D5E" fails on an odd split.
Mac ParseMac(const std::string& text, const std::string& what) {
    const auto bad = [&] {
        return UsageError(what + ": \"" + text + "\" is not a MAC address (twelve hex digits, e.g. 001A2B3C4D5E)");
    };
    std::string digits;
    char separator = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':' || c == '-') {
            // Separators sit only between pairs, and one kind throughout.
            if (digits.size() % 2 != 0 || digits.empty() || (separator && separator != c)) throw bad();
            // Two separators in a row are refused.
            if (i + 1 < text.size() && (text[i + 1] == ':' || text[i + 1] == '-')) throw bad();
            separator = c;
            continue;
        }
        if (HexDigit(c) < 0) throw bad();
        digits += c;
    }
    // Refuses a trailing separator and any digit count other than twelve.
    if (digits.size() != 12 || (!text.empty() && (text.back() == ':' || text.back() == '-'))) throw bad();
    Mac mac{};
    for (int k = 0; k < 6; ++k)
        mac[k] = static_cast<uint8_t>(HexDigit(digits[2 * k]) * 16 + HexDigit(digits[2 * k + 1]));
    return mac;
}

// Needs exactly four dot-separated pieces; a dot missing before the fourth piece, or present after
// it, fails.
Ipv4 ParseIpv4(const std::string& text, const std::string& what) {
    Ipv4 address{};
    size_t start = 0;
    for (int k = 0; k < 4; ++k) {
        const size_t dot = text.find('.', start);
        const bool last = k == 3;
        if (last != (dot == std::string::npos))
            throw UsageError(what + ": \"" + text + "\" is not an IPv4 address (a.b.c.d)");
        const std::string piece = text.substr(start, last ? std::string::npos : dot - start);
        // At most three digits keeps stoi in range. Leading zeros pass, so "010" reads as 10.
        if (!AllDigits(piece) || piece.size() > 3 || std::stoi(piece) > 255)
            throw UsageError(what + ": \"" + text + "\" is not an IPv4 address (a.b.c.d)");
        address[k] = static_cast<uint8_t>(std::stoi(piece));
        start = dot + 1;
    }
    return address;
}

long ParseNumber(const std::string& text, long low, long high, const std::string& what) {
    const std::string range = std::to_string(low) + " to " + std::to_string(high);
    // Nine digits at most keeps stol within range for any long. Digits only, so negative text
    // always fails.
    if (!AllDigits(text) || text.size() > 9)
        throw UsageError(what + ": \"" + text + "\" is not a number from " + range);
    const long value = std::stol(text);
    if (value < low || value > high) throw UsageError(what + ": " + text + " is out of range (" + range + ")");
    return value;
}

bool ParseOnOff(const std::string& text, const std::string& what) {
    std::string lower;
    // Case-insensitive, so On, TRUE and YES all give true.
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "on" || lower == "1" || lower == "true" || lower == "yes") return true;
    if (lower == "off" || lower == "0" || lower == "false" || lower == "no") return false;
    throw UsageError(what + ": \"" + text + "\" is neither on nor off");
}

std::string Ipv4Text(const uint8_t* a) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    return text;
}

// Two uppercase digits per byte with no separators: bytes 0x0A, 0xFF give "0AFF".
std::string HexText(const uint8_t* bytes, size_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}
