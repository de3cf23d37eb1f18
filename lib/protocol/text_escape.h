// Text from a device, a file or a user, written where it could be taken for something else: a
// terminal's control sequence, a second protocol line. Pure.
#pragma once
#include <string>
#include <string_view>

// A C0 control, DEL, a C1 control (U+0080..U+009F) or a byte that is not part of valid UTF-8: what a
// terminal may take as a command, or a line protocol as the end of a line.
bool HasControlCharacters(std::string_view text);
// For a terminal: each such byte as \n, \r, \t or \xHH; everything else as it is.
std::string TerminalText(std::string_view text);
// For one-line protocols: in double quotes, '"' and '\' escaped with '\', control bytes as in
// TerminalText, so the field is one word that cannot end the line.
std::string QuotedLineText(std::string_view text);
