// Splits what a client sends into command lines: LF or CRLF ends a line, Telnet option sequences
// and control characters are dropped (one argument cannot carry a second command), and a line
// longer than kMaxLineBytes is reported once and discarded up to its end.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t kMaxLineBytes = 4096;
// Real subnegotiations (terminal type, window size) are a few bytes; an IAC SB that never sees its
// IAC SE must not swallow the rest of the session.
constexpr size_t kMaxSubnegotiationBytes = 64;

struct InputLine {
    enum class Fault { None, Overlong, Subnegotiation };
    std::string text;
    Fault fault = Fault::None;  // not None: text is empty; the line was dropped
};

class LineReader {
public:
    std::vector<InputLine> feed(std::string_view bytes);

private:
    enum class Telnet { Data, Command, Option, Sub, SubCommand };
    void drop(InputLine::Fault fault);

    Telnet telnet_ = Telnet::Data;
    size_t subBytes_ = 0;
    std::string line_;
    InputLine::Fault fault_ = InputLine::Fault::None;
};
