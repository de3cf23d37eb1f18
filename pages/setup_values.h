// Text rules the setup pages' edits follow. Pure: no widgets. Values, labels and combo positions
// come from the device settings table (jobs/setting_table.h).
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "jobs/setting_table.h"
#include "protocol/text_fields.h"

// The table's row for a key the page shows; a key the table lacks is a programming error (throws).
const DeviceSetting& PageSetting(DirectFamily family, std::string_view key);

// The first 12 bytes in pairs, high digit first; a non-hex or missing character counts as 0.
std::array<uint8_t, 6> MacFromText(std::string_view text);

// At most 32 bytes of UTF-8, zero-padded, never ending inside a character.
inline std::array<uint8_t, 32> NameField(std::string_view utf8) { return NameFieldFromText(utf8); }
// Up to the first zero byte, never past the field.
std::string_view FieldText(const uint8_t* field, size_t size);
