// The device records' fixed-size text fields, and the rules for what users type. Pure.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// At most 32 bytes of UTF-8, zero-padded; a character that does not fit whole is left out.
std::array<uint8_t, 32> NameFieldFromText(std::string_view utf8);

// "a.b.c.d"
std::string Ipv4Text(const uint8_t address[4]);

// What users type, one rule each for every front end. Each gives nullopt when the text does not
// qualify, and then, when problem is given, says why, naming the text but not the field
// ("\"12a\" is not a number from 0 to 65535"): callers put their own name for the field in front.
// A whole decimal number within [low, high]: digits only, no sign, no blanks.
std::optional<long> ParseDecimal(std::string_view text, long low, long high, std::string* problem = nullptr);
// Twelve hexadecimal digits, optionally separated by ':' or '-' (one kind) between pairs.
std::optional<std::array<uint8_t, 6>> ParseMacText(std::string_view text, std::string* problem = nullptr);
// The one name rule for a device: 1 to 32 bytes of UTF-8 with no control character (C0, DEL, C1),
// so a name shown anywhere stays on its line. Gives the name unchanged.
constexpr size_t kDeviceNameBytes = 32;
std::optional<std::string> ParseDeviceName(std::string_view text, std::string* problem = nullptr);
// "on"/"off", also 1/0, true/false, yes/no, in any case.
std::optional<bool> ParseOnOffText(std::string_view text, std::string* problem = nullptr);
