// The device records' fixed-size text fields. Pure.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

// At most 32 bytes of UTF-8, zero-padded; a character that does not fit whole is left out.
std::array<uint8_t, 32> NameFieldFromText(std::string_view utf8);
