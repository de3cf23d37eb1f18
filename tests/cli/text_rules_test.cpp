// The text rules the lists, the setup pages and the command line share.
#include <gtest/gtest.h>

#include "jobs/option_parse.h"
#include "jobs/routing_update.h"

namespace {

TEST(TextRules, DecimalCellsKeepTheLow16Bits) {
    const struct {
        const char* text;
        uint16_t value;
    } cases[] = {
        {"7", 7},      {"  42", 42},     {"+5", 5}, {"-1", 0xFFFF}, {"70000", 4464},
        {"12abc", 12}, {"abc", 0},       {"", 0},   {"- 3", 0},     {"99999999999999999999", 65535},
        {"x1", 0},     {"65535", 65535},
    };
    for (const auto& c : cases) EXPECT_EQ(DecimalTextLow16(c.text), c.value) << c.text;
}

TEST(TextRules, DecimalTextIsADecimalNumberAndNothingElse) {
    for (const char* text : {"0", "7", " 12 ", "-1", "+3", "70000"}) EXPECT_TRUE(IsDecimalText(text)) << text;
    for (const char* text : {"", " ", "two", "3x", "-", "1 2", "0x10"}) EXPECT_FALSE(IsDecimalText(text)) << text;
}

TEST(TextRules, NameFieldIsCutWithoutSplittingACharacter) {
    const struct {
        std::string text;
        size_t bytesKept;
    } cases[] = {
        {"Lobby", 5},
        {std::string(32, 'a'), 32},  // exactly 32: no terminator
        {std::string(40, 'a'), 32},
        {std::string(31, 'a') + "\xC3\xA9", 31},      // "é" would need bytes 32 and 33
        {std::string(30, 'a') + "\xE2\x82\xAC", 30},  // "€" needs three
        {std::string(29, 'a') + "\xE2\x82\xAC", 32},
    };
    for (const auto& c : cases) {
        const auto field = NameFieldFromText(c.text);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(field.data()), c.bytesKept), c.text.substr(0, c.bytesKept));
        for (size_t i = c.bytesKept; i < field.size(); ++i) EXPECT_EQ(field[i], 0) << c.text;
    }
}

TEST(TextRules, NameFieldTextStopsAtZeroAndShowsBrokenBytesAsReplacement) {
    const uint8_t plain[32] = {'T', 'X', '-', '1'};
    EXPECT_EQ(NameFieldText(plain, 32), "TX-1");
    uint8_t full[32];
    std::fill(std::begin(full), std::end(full), 'z');
    EXPECT_EQ(NameFieldText(full, 32), std::string(32, 'z'));
    const uint8_t broken[32] = {'a', 0xC3, 'b', 0xFF};
    EXPECT_EQ(NameFieldText(broken, 32),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    const uint8_t cutInside[3] = {'a', 0xE2, 0x82};
    EXPECT_EQ(NameFieldText(cutInside, 3), "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(TextRules, MacAddresses) {
    const Mac expected{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    for (const char* good : {"001A2B3C4D5E", "001a2b3c4d5e", "00:1A:2B:3C:4D:5E", "00-1a-2b-3c-4d-5e"})
        EXPECT_EQ(ParseMac(good), expected) << good;
    for (const char* bad : {"", "001A2B3C4D5", "001A2B3C4D5E0", "001A2B3C4D5G", "0:01A2B3C4D5E", "00::1A2B3C4D5E",
                            "00:1A-2B:3C:4D:5E", "001A2B3C4D5E:", " 001A2B3C4D5E"})
        EXPECT_THROW(ParseMac(bad), UsageError) << bad;
    EXPECT_EQ(MacText(expected.data()), "001A2B3C4D5E");
}

TEST(TextRules, Ipv4Addresses) {
    EXPECT_EQ(ParseIpv4("127.0.0.1", "ip"), (Ipv4{127, 0, 0, 1}));
    EXPECT_EQ(ParseIpv4("255.255.255.0", "ip"), (Ipv4{255, 255, 255, 0}));
    for (const char* bad :
         {"", "1.2.3", "1.2.3.4.5", "256.0.0.1", "1..2.3", "1.2.3.x", "-1.2.3.4", "1.2.3.4 ", "0001.2.3.4"})
        EXPECT_THROW(ParseIpv4(bad, "ip"), UsageError) << bad;
}

// What the setup pages and the command line accept as a number: digits only, within the range.
TEST(TextRules, DecimalNumbersWithinARange) {
    const struct {
        const char* text;
        std::optional<long> value;
    } cases[] = {
        {"0", 0},
        {"65535", 65535},
        {"65536", std::nullopt},
        {"70000", std::nullopt},
        {"", std::nullopt},
        {"12a", std::nullopt},
        {"007", 7},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
        {"99999999999999999999999", std::nullopt},  // no overflow into range
    };
    for (const auto& c : cases) EXPECT_EQ(ParseDecimal(c.text, 0, 65535), c.value) << c.text;
    std::string problem;
    EXPECT_FALSE(ParseDecimal("7", 10, 20, &problem));
    EXPECT_EQ(problem, "7 is out of range (10 to 20)");
    EXPECT_FALSE(ParseDecimal("x", 10, 20, &problem));
    EXPECT_EQ(problem, "\"x\" is not a number from 10 to 20");
}

TEST(TextRules, NumbersAndSwitches) {
    EXPECT_EQ(ParseNumber("255", 0, 255, "n"), 255);
    for (const char* bad : {"256", "-1", "", "1e3", "0x10", "12345678901"})
        EXPECT_THROW(ParseNumber(bad, 0, 255, "n"), UsageError) << bad;
    EXPECT_TRUE(ParseOnOff("ON", "dhcp"));
    EXPECT_FALSE(ParseOnOff("off", "dhcp"));
    EXPECT_THROW(ParseOnOff("maybe", "dhcp"), UsageError);
}

}  // namespace
