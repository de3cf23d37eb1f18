#include "jobs/option_parse.h"

#include "jobs/ip_rules.h"
#include "protocol/text_fields.h"

Mac ParseMac(const std::string& text, const std::string& what) {
    std::string problem;
    if (const auto mac = ParseMacText(text, &problem)) return *mac;
    throw UsageError(what + ": " + problem);
}

Ipv4 ParseIpv4(const std::string& text, const std::string& what) {
    if (const auto address = ParseDottedQuad(text)) return *address;
    throw UsageError(what + ": \"" + text + "\" is not an IPv4 address (a.b.c.d)");
}

long ParseNumber(const std::string& text, long low, long high, const std::string& what) {
    std::string problem;
    if (const auto number = ParseDecimal(text, low, high, &problem)) return *number;
    throw UsageError(what + ": " + problem);
}

bool ParseOnOff(const std::string& text, const std::string& what) {
    std::string problem;
    if (const auto on = ParseOnOffText(text, &problem)) return *on;
    throw UsageError(what + ": " + problem);
}

std::string HexText(const uint8_t* bytes, size_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}
