// Strict parsing of what users type (the rules of protocol/text_fields.h); every function throws
// UsageError with a message naming the option and the value.
#pragma once
#include <string>

#include "jobs/program_start.h"
#include "protocol/text_fields.h"

// Twelve hexadecimal digits, optionally separated by ':' or '-' between pairs.
Mac ParseMac(const std::string& text, const std::string& what = "MAC address");
// Four decimal octets 0-255, "a.b.c.d".
Ipv4 ParseIpv4(const std::string& text, const std::string& what);
// A whole decimal number within [low, high].
long ParseNumber(const std::string& text, long low, long high, const std::string& what);
// "on"/"off" (also 1/0, true/false, yes/no).
bool ParseOnOff(const std::string& text, const std::string& what);

std::string HexText(const uint8_t* bytes, size_t count);  // upper case, no separators
