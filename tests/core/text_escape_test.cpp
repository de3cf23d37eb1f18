// Names and texts from devices and users, on their way into a terminal or a protocol line, and the
// one rule a new name must meet.
#include <gtest/gtest.h>

#include "protocol/text_escape.h"
#include "protocol/text_fields.h"

namespace {

TEST(TextEscape, ControlBytesAreShownNotObeyed) {
    const struct {
        std::string text, terminal, quoted;
    } cases[] = {
        {"Lobby left", "Lobby left", "\"Lobby left\""},
        {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
        {"X\r\nnotify route rx:3 tx:2", "X\\r\\nnotify route rx:3 tx:2", "\"X\\r\\nnotify route rx:3 tx:2\""},
        {"\x1b[2J\x1b[31mX", "\\x1B[2J\\x1B[31mX", "\"\\x1B[2J\\x1B[31mX\""},
        {"tab\there", "tab\\there", "\"tab\\there\""},
        {"del\x7F", "del\\x7F", "\"del\\x7F\""},
        {"csi\xC2\x9B"
         "2J",
         "csi\\xC2\\x9B2J", "\"csi\\xC2\\x9B2J\""},  // C1 control as UTF-8
        {"raw\x9B", "raw\\x9B", "\"raw\\x9B\""},     // a lone byte that is not UTF-8
        {"cut\xE2\x82", "cut\\xE2\\x82", "\"cut\\xE2\\x82\""},
        {"say \"hi\" \\o/", "say \"hi\" \\o/", "\"say \\\"hi\\\" \\\\o/\""},
        {"", "", "\"\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TerminalText(c.text), c.terminal) << c.text;
        EXPECT_EQ(QuotedLineText(c.text), c.quoted) << c.text;
        EXPECT_EQ(TerminalText(c.text).find_first_of("\r\n\x1b\x7f"), std::string::npos);
    }
}

TEST(TextEscape, TheNameRule) {
    const struct {
        std::string text;
        bool ok;
        const char* problemHas;
    } cases[] = {
        {"Lobby left", true, ""},
        {std::string(32, 'a'), true, ""},
        {std::string(30, 'a').append("\xC3\xA9"), true, ""},  // not +: a false array-bounds warning of g++ 12
        {std::string(33, 'a'), false, "33 bytes long (a name holds at most 32)"},
        {"", false, "cannot be empty"},
        {"X\r\nok", false, "\"X\\r\\nok\" holds a control character"},
        {"\x1b[2J", false, "control character"},
        {"a\xC2\x85z", false, "control character"},
        {"bad\xFF", false, "not UTF-8"},
    };
    for (const auto& c : cases) {
        std::string problem;
        const auto name = ParseDeviceName(c.text, &problem);
        EXPECT_EQ(name.has_value(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(*name, c.text);
        }
        EXPECT_NE(problem.find(c.problemHas), std::string::npos) << problem;
        EXPECT_EQ(problem.find('\x1b'), std::string::npos);
    }
}

}  // namespace
