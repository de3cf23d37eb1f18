#include "line_reader.h"

namespace {
constexpr unsigned char kIac = 255;
constexpr unsigned char kSb = 250;
constexpr unsigned char kSe = 240;
constexpr unsigned char kWill = 251;
constexpr unsigned char kDont = 254;
}  // namespace

std::vector<InputLine> LineReader::feed(std::string_view bytes) {
    std::vector<InputLine> lines;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        switch (telnet_) {
            case Telnet::Command:
                if (c == kSb)
                    telnet_ = Telnet::Sub;
                else if (c >= kWill && c <= kDont)
                    telnet_ = Telnet::Option;
                else
                    telnet_ = Telnet::Data;  // IAC IAC, NOP, GA, ...: nothing a command can use
                continue;
            case Telnet::Option: telnet_ = Telnet::Data; continue;
            case Telnet::Sub:
                if (c == kIac) telnet_ = Telnet::SubCommand;
                continue;
            case Telnet::SubCommand: telnet_ = c == kSe ? Telnet::Data : Telnet::Sub; continue;
            case Telnet::Data: break;
        }
        if (c == kIac) {
            telnet_ = Telnet::Command;
            continue;
        }
        if (c == '\n') {
            lines.push_back(overlong_ ? InputLine{{}, true} : InputLine{std::move(line_), false});
            line_.clear();
            overlong_ = false;
            continue;
        }
        if (c == '\t') {
            if (!overlong_) line_ += ' ';
        } else if (c < 0x20 || c == 0x7F) {
            continue;
        } else if (!overlong_) {
            line_ += ch;
        }
        if (line_.size() > kMaxLineBytes) {
            overlong_ = true;
            line_.clear();
            line_.shrink_to_fit();
        }
    }
    return lines;
}
