// Value <-> combo position rules and text parsing shared by the setup pages. Pure: no widgets.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/text_fields.h"

// "115200" ... "2400"; an unknown rate shows and writes as 115200.
inline constexpr std::array<int, 8> kBaudRates{115200, 57600, 38400, 28800, 19200, 9600, 4800, 2400};
int BaudPosition(int baud);
int BaudValue(int position);

// Values 1..count-1 keep their position; anything else is position and value 0.
int SmallEnumPosition(int value, int count);
int SmallEnumValue(int position, int count);

// HD input: mode 2 ("HD -> SD") is position 1, any other mode position 0; the value is position + 1.
int HdDownscalePosition(int mode);
int HdDownscaleValue(int position);

// Screen: 0 ("Screen Off") is position 1, any other value position 0 ("Screen On").
int ScreenPosition(int mode);
int ScreenValue(int position);

// Leading decimal digits, low 16 bits kept ("70000" -> 4464); no digits read as 0.
uint16_t DecimalLow16(std::string_view text);
// Digits only, 0..65535; anything else (empty, "70000", "12a") is no value.
std::optional<uint16_t> DecimalUint16(std::string_view text);

// The first 12 bytes in pairs, high digit first; a non-hex or missing character counts as 0.
std::array<uint8_t, 6> MacFromText(std::string_view text);

// At most 32 bytes of UTF-8, zero-padded, never ending inside a character.
inline std::array<uint8_t, 32> NameField(std::string_view utf8) { return NameFieldFromText(utf8); }
// Up to the first zero byte, never past the field.
std::string_view FieldText(const uint8_t* field, size_t size);

std::string Ipv4Text(const uint8_t address[4]);
