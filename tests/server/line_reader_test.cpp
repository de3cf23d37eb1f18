// What a client sends, as the session sees it: lines, words, and text lines that stay one line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "answer.h"
#include "line_reader.h"
#include "protocol/text_escape.h"

namespace {

using Fault = InputLine::Fault;
using namespace std::string_literals;

struct ReaderCase {
    const char* what;
    std::string bytes;
    std::vector<InputLine> lines;
};

std::vector<InputLine> Feed(const std::string& bytes, size_t chunk) {
    LineReader reader;
    std::vector<InputLine> all;
    for (size_t k = 0; k < bytes.size(); k += chunk)
        for (InputLine& line : reader.feed(std::string_view(bytes).substr(k, chunk))) all.push_back(std::move(line));
    return all;
}

TEST(LineReader, SplitsLinesDropsTelnetAndBoundsWhatItHolds) {
    const std::string iac = "\xff", sb = "\xff\xfa", se = "\xff\xf0";
    const ReaderCase cases[] = {
        {"LF and CRLF", "ping\r\nhelp\n", {{"ping"}, {"help"}}},
        {"negotiation around and inside", "\xff\xfb\x01pi\xff\xf1ng\r\n", {{"ping"}}},
        {"a finished subnegotiation", sb + "\x18\x00xterm"s + se + "ping\n", {{"ping"}}},
        {"IAC IAC inside a subnegotiation", sb + "\x1f" + iac + iac + "\x00"s + se + "ok\n", {{"ok"}}},
        {"a subnegotiation of 64 bytes", sb + std::string(62, 'x') + se + "ping\n", {{"ping"}}},
        {"one byte more breaks the line it is in",
         sb + std::string(63, 'x') + se + "ping\n",
         {{"", Fault::Subnegotiation}}},
        {"IAC SB without IAC SE",
         sb + std::string(500, 'x') + "\r\nping\r\nhelp\r\n",
         {{"", Fault::Subnegotiation}, {"ping"}, {"help"}}},
        {"newlines inside a subnegotiation end no line", sb + std::string(60, '\n') + se + "ping\n", {{"ping"}}},
        {"control characters dropped, tab a blank", "pi\x00\x01\rng\tx\x7f\n"s, {{"ping x"}}},
        {"4096 bytes", std::string(4096, 'y') + "\n", {{std::string(4096, 'y')}}},
        {"4097 bytes", std::string(4097, 'y') + "\nok\n", {{"", Fault::Overlong}, {"ok"}}},
        {"no end yet", "ping", {}},
    };
    for (const ReaderCase& c : cases) {
        for (const size_t chunk : {c.bytes.size() + 1, size_t{1}, size_t{7}}) {
            SCOPED_TRACE(std::string(c.what) + ", chunks of " + std::to_string(chunk));
            const std::vector<InputLine> lines = Feed(c.bytes, chunk);
            ASSERT_EQ(lines.size(), c.lines.size());
            for (size_t k = 0; k < lines.size(); ++k) {
                EXPECT_EQ(lines[k].text, c.lines[k].text);
                EXPECT_EQ(lines[k].fault, c.lines[k].fault);
            }
        }
    }
}

TEST(SplitWords, QuotesAndTheirEscapes) {
    const struct {
        std::string line;
        std::vector<std::string> words;
    } cases[] = {
        {R"(name set rx:4 "Lobby left")", {"name", "set", "rx:4", "Lobby left"}},
        {R"(name set rx:4 "")", {"name", "set", "rx:4", ""}},
        {R"("Say \"hi\"" "a\\b")", {"Say \"hi\"", "a\\b"}},
        {R"("a\r\nb\tc")", {"a\r\nb\tc"}},
        {R"("\x41\x7f\xC2\x85")", {"A\x7f\xc2\x85"}},
        {R"("\xZZ \q \x4")", {"\\xZZ \\q \\x4"}},  // escapes nothing: kept
        {R"(a\nb "end\)", {"a\\nb", "end\\"}},     // outside quotes a backslash is itself
        {"  two   blanks  ", {"two", "blanks"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(SplitWords(c.line), c.words);
    }
}

TEST(SplitWords, ReadsBackWhatQuotedLineTextWrote) {
    const std::string names[] = {
        "X\r\nnotify route rx:3 tx:2\r\nok",
        "Say \"hi\"",
        "back\\slash",
        "tab\there",
        "next\xc2\x85line",
        "not utf-8 \xff\xfe",
        "Lobby left",
        "",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(TerminalText(name));
        const std::string line = "device get " + QuotedLineText(name);
        EXPECT_FALSE(HasControlCharacters(line));
        EXPECT_EQ(SplitWords(line), (std::vector<std::string>{"device", "get", name}));
        EXPECT_EQ(SplitWords(LineWord(name)), std::vector<std::string>{name});
    }
    EXPECT_EQ(LineWord("tx:1"), "tx:1");
    EXPECT_EQ(LineWord("a b"), "\"a b\"");
}

TEST(AnswerRender, EveryTextLineStaysOneLine) {
    Answer a;
    a.lines = {"device \"x\"\r\nnotify route rx:3 tx:2", "ok"};
    a.message = "done\r\nok";
    const std::vector<std::string> out = a.render(false);
    ASSERT_EQ(out.size(), 3u);
    for (const std::string& line : out) EXPECT_FALSE(HasControlCharacters(line)) << line;
    EXPECT_EQ(out[2], "ok done\\r\\nok");
    const Notice n{{"name", "rx:3", "A\nB"}, {}};
    EXPECT_EQ(n.render(false), "notify name rx:3 A\\nB");
}

}  // namespace
