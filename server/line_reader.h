// Splits what a client sends into command lines: LF or CRLF ends a line, Telnet option sequences
// and control characters are dropped (one argument cannot carry a second command), and a line
// longer than kMaxLineBytes is reported once and discarded up to its end.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t kMaxLineBytes = 4096;

struct InputLine {
    std::string text;
    bool overlong = false;  // text is empty; the line was dropped
};

class LineReader {
public:
    std::vector<InputLine> feed(std::string_view bytes);

private:
    enum class Telnet { Data, Command, Option, Sub, SubCommand };
    Telnet telnet_ = Telnet::Data;
    std::string line_;
    bool overlong_ = false;
};
