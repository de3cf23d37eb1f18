#include "line_reader.h"

namespace {
constexpr unsigned char kIac = 255;
constexpr unsigned char kSb = 250;
constexpr unsigned char kSe = 240;
constexpr unsigned char kWill = 251;
constexpr unsigned char kDont = 254;
}  // namespace

void LineReader::drop(InputLine::Fault fault) {
    if (fault_ == InputLine::Fault::None) fault_ = fault;
    line_.clear();
    line_.shrink_to_fit();
}

std::vector<InputLine> LineReader::feed(std::string_view bytes) {
    std::vector<InputLine> lines;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        switch (telnet_) {
            case Telnet::Command:
                if (c == kSb) {
                    telnet_ = Telnet::Sub;
                    subBytes_ = 0;
                } else if (c >= kWill && c <= kDont) {
                    telnet_ = Telnet::Option;
                } else {
                    telnet_ = Telnet::Data;  // IAC IAC, NOP, GA, ...: nothing a command can use
                }
                continue;
            case Telnet::Option: telnet_ = Telnet::Data; continue;
            case Telnet::Sub:
            case Telnet::SubCommand:
                if (++subBytes_ > kMaxSubnegotiationBytes) {
                    // What follows is taken as data again; the line it broke into is not trusted.
                    telnet_ = Telnet::Data;
                    drop(InputLine::Fault::Subnegotiation);
                    break;
                }
                if (telnet_ == Telnet::Sub)
                    telnet_ = c == kIac ? Telnet::SubCommand : Telnet::Sub;
                else
                    telnet_ = c == kSe ? Telnet::Data : Telnet::Sub;
                continue;
            case Telnet::Data: break;
        }
        if (c == kIac) {
            telnet_ = Telnet::Command;
            continue;
        }
        if (c == '\n') {
            lines.push_back(fault_ != InputLine::Fault::None ? InputLine{{}, fault_} : InputLine{std::move(line_)});
            line_.clear();
            fault_ = InputLine::Fault::None;
            continue;
        }
        if (fault_ != InputLine::Fault::None) continue;
        if (c == '\t')
            line_ += ' ';
        else if (c >= 0x20 && c != 0x7F)
            line_ += ch;
        if (line_.size() > kMaxLineBytes) drop(InputLine::Fault::Overlong);
    }
    return lines;
}
