#include "protocol/text_fields.h"

#include <algorithm>
#include <cstring>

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
