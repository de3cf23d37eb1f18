#include "protocol/text_escape.h"

namespace {
// Length of the valid UTF-8 sequence at text[at], 0 when the bytes there are not one.
size_t Utf8SequenceLength(std::string_view text, size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    const size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size()) return 0;
    for (size_t j = 1; j < length; ++j)
        if ((static_cast<unsigned char>(text[at + j]) >> 6) != 0x2) return 0;
    return length;
}

bool IsControlAt(std::string_view text, size_t at, size_t length) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (length == 1) return c < 0x20 || c == 0x7F;
    // C1 controls are U+0080..U+009F: C2 80..C2 9F.
    return length == 2 && c == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
}

std::string EscapedControlText(std::string_view text, bool escapeQuotes) {
    std::string out;
    out.reserve(text.size());
    for (size_t k = 0; k < text.size();) {
        const size_t length = Utf8SequenceLength(text, k);
        const auto c = static_cast<unsigned char>(text[k]);
        if (length != 0 && !IsControlAt(text, k, length)) {
            if (escapeQuotes && (c == '"' || c == '\\')) out += '\\';
            out.append(text, k, length);
            k += length;
            continue;
        }
        // A C1 control is escaped as its two bytes: each stands alone as \xHH.
        const size_t bytes = length == 0 ? 1 : length;
        for (size_t j = 0; j < bytes; ++j) {
            const auto b = static_cast<unsigned char>(text[k + j]);
            switch (b) {
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default: {
                    static constexpr char kHex[] = "0123456789ABCDEF";
                    out += "\\x";
                    out += kHex[b >> 4];
                    out += kHex[b & 0xF];
                }
            }
        }
        k += bytes;
    }
    return out;
}
}  // namespace

bool HasControlCharacters(std::string_view text) {
    for (size_t k = 0; k < text.size();) {
        const size_t length = Utf8SequenceLength(text, k);
        if (length == 0 || IsControlAt(text, k, length)) return true;
        k += length;
    }
    return false;
}

std::string TerminalText(std::string_view text) { return EscapedControlText(text, false); }

std::string QuotedLineText(std::string_view text) { return "\"" + EscapedControlText(text, true) + "\""; }
