#include <gtest/gtest.h>

#include "inventory_time.h"

namespace {

constexpr TimeMs kNow = 1765800000000;  // 2025-12-15T12:00:00Z
constexpr TimeMs kMinute = 60000;

TEST(InventoryTime, ParsesUtcTimesAndDurationsAndRefusesTheRest) {
    struct Case {
        const char* text;
        std::optional<TimeMs> expected;
    } cases[] = {
        {"2025-12-15", 1765756800000},
        {"2025-12-15T12:00", kNow},
        {"2025-12-15 12:00:00Z", kNow},
        {"2025-12-15T11:59:59", kNow - 1000},
        {"90s", kNow - 90000},
        {"15m", kNow - 15 * kMinute},
        {"15min", kNow - 15 * kMinute},
        {"3h", kNow - 180 * kMinute},
        {"2d", kNow - 2 * 1440 * kMinute},
        {"1w", kNow - 7 * 1440 * kMinute},
        {"", std::nullopt},
        {"15", std::nullopt},
        {"m", std::nullopt},
        {"-5m", std::nullopt},
        {"5 m", std::nullopt},
        {"9999999999d", std::nullopt},
        {"2025-02-30", std::nullopt},
        {"2025-13-01", std::nullopt},
        {"2025-12-15T24:00", std::nullopt},
        {"2025-12-15T12", std::nullopt},
        {"2025-12-15T12:00:0", std::nullopt},
        {"2025-12-15x", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseTimeOrDuration(c.text, kNow), c.expected) << c.text;
}

TEST(InventoryTime, RelativeTextsAndUtcStamps) {
    struct Case {
        TimeMs age;
        const char* expected;
    } cases[] = {
        {0, "just now"},
        {999, "just now"},
        {42000, "42 s ago"},
        {3 * kMinute, "3 min ago"},
        {59 * kMinute + 59000, "59 min ago"},
        {60 * kMinute, "1 h ago"},
        {47 * 60 * kMinute, "47 h ago"},
        {12 * 1440 * kMinute, "12 days ago"},
    };
    for (const Case& c : cases) EXPECT_EQ(RelativeTimeText(kNow - c.age, kNow), c.expected) << c.age;
    EXPECT_EQ(UtcText(kNow), "2025-12-15T12:00:00Z");
    EXPECT_EQ(RelativeTimeText(kNow + kMinute, kNow), "2025-12-15T12:01:00Z");
}

}  // namespace
