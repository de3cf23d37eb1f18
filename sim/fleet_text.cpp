// Fleet generation and the text forms of addresses and log lines.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "fleet.h"

namespace {}  // namespace

SimIpv4 SimIpv4Offset(const SimIpv4& base, uint32_t by) {
    uint32_t v = static_cast<uint32_t>(base[0]) << 24 | static_cast<uint32_t>(base[1]) << 16 |
                 static_cast<uint32_t>(base[2]) << 8 | base[3];
    v += by;
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

namespace {

std::string Numbered(const char* prefix, int number, int count) {
    // The digit count depends on the total, not on the number. With count 150, number 7 gives
    // "TX-007". With count 40 it gives "TX-07". A number wider than the width still prints in
    // full.
    const int width = count >= 1000 ? 4 : count >= 100 ? 3 : 2;
    char text[32];
    std::snprintf(text, sizeof text, "%s-%0*d", prefix, width, number);
    return text;
}

// Writes two uppercase digits per byte with no separators, high nibble first: {0x02, 0xC0} gives
// "02C0".
std::string Hex(const uint8_t* bytes, size_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 15]);
    }
    return out;
}

}  // namespace

std::vector<SimDevice> MakeSimFleet(int txCount, int rxCount, SimIpv4 first) {
    std::vector<SimDevice> fleet;
    txCount = std::max(txCount, 0);
    rxCount = std::max(rxCount, 0);
    fleet.reserve(static_cast<size_t>(txCount + rxCount));
    const auto add = [&](SimKind kind, int number, int count) {
        // Read before the push_back, so the first device gets serial 1.
        const uint32_t serial = static_cast<uint32_t>(fleet.size()) + 1;
        SimDevice d;
        d.kind = kind;
        d.name = Numbered(kind == SimKind::Tx ? "TX" : "RX", number, count);
        // Locally administered, unique across the fleet.
        d.mac = {0x02,
                 0xC0,
                 0xA5,
                 static_cast<uint8_t>(kind == SimKind::Tx ? 0x10 : 0x20),
                 static_cast<uint8_t>(serial >> 8),
                 static_cast<uint8_t>(serial)};
        d.ip = SimIpv4Offset(first, serial - 1);
        d.mask = first[0] == 127 ? SimIpv4{255, 0, 0, 0} : SimIpv4{255, 255, 255, 0};
        d.gateway = {d.ip[0], d.ip[1], d.ip[2], 1};
        // Cycles through 1 to 255: numbers 255 and 256 give 255 and 1.
        d.deviceId = static_cast<uint8_t>((number - 1) % 255 + 1);
        // Receivers are spread over the transmitters' groups in turn. With 3 TX, RX-05 gets (4 %
        // 3) + 1 = 2. With no TX every receiver gets group 0.
        d.groupId = kind == SimKind::Tx ? static_cast<uint16_t>(number)
                                        : static_cast<uint16_t>(txCount > 0 ? (number - 1) % txCount + 1 : 0);
        d.statusBytes = {1, 0, 1};
        d.firmwareVersion = kind == SimKind::Tx ? "TX V2.4.1" : "RX V2.4.1";
        d.encoderVersion = "ENC V1.7.3";
        fleet.push_back(std::move(d));
    };
    for (int i = 1; i <= txCount; ++i) add(SimKind::Tx, i, txCount);
    for (int i = 1; i <= rxCount; ++i) add(SimKind::Rx, i, rxCount);
    return fleet;
}

std::string SimMacText(const SimMac& mac) { return Hex(mac.data(), mac.size()); }

// Colons and hyphens may appear anywhere and any number of times, so "02:C0-A5..." and "02C0A5..."
// both parse. Any other character, or a digit count other than 12, gives nullopt. Each stoi sees
// exactly two hex digits.
std::optional<SimMac> ParseSimMac(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits.push_back(c);
        } else if (c != ':' && c != '-') {
            return std::nullopt;
        }
    }
    if (digits.size() != 12) return std::nullopt;
    SimMac mac{};
    for (size_t i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(std::stoi(digits.substr(i * 2, 2), nullptr, 16));
    return mac;
}

std::optional<SimIpv4> ParseSimIpv4(const std::string& text) {
    unsigned a, b, c, d;
    char tail;
    // A return of 5 means a character followed the fourth number, so trailing text is rejected.
    // %3u reads at most three digits, so "1234.0.0.1" stops before the first dot and fails.
    if (std::sscanf(text.c_str(), "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &tail) != 4) return std::nullopt;
    if (a > 255 || b > 255 || c > 255 || d > 255) return std::nullopt;
    return SimIpv4{static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c), static_cast<uint8_t>(d)};
}

std::string SimIpv4Text(const SimIpv4& a) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

// Builds one JSON object without a trailing newline. The time is UTC to the millisecond: the
// milliseconds are what remains of the epoch offset after the whole seconds. The device is null
// when no device took the request, and the payload is uppercase hex.
std::string SimRequestJson(const SimRequest& r) {
    const auto since = r.time.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count();
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
    gmtime_r(&t, &utc);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    std::string line = "{\"time\":\"";
    line += stamp;
    line += "\",\"device\":";
    line += r.device ? "\"" + SimMacText(*r.device) + "\"" : "null";
    line += ",\"transport\":\"";
    line += r.transport == SimTransport::Tcp ? "tcp" : "udp";
    line += "\",\"sender\":\"" + SimIpv4Text(r.sender) + "\",\"code\":" + std::to_string(r.code);
    line += ",\"payload\":\"" + Hex(r.payload.data(), r.payload.size()) + "\"}";
    return line;
}
