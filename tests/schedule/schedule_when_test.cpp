#include "schedule_when.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::sys_seconds;

sys_seconds Utc(const std::string& text) {
    const std::optional<date::local_seconds> at = ParseLocalDateTime(std::string_view(text).substr(0, 16));
    EXPECT_TRUE(at && text.size() == 17 && text.back() == 'Z') << text;
    return sys_seconds{at ? at->time_since_epoch() : std::chrono::seconds(0)};
}

std::string UtcText(std::optional<sys_seconds> at) {
    return at ? date::format("%Y-%m-%dT%H:%MZ", date::floor<std::chrono::minutes>(*at)) : "none";
}

ScheduleSite Site(const char* zone, std::optional<SiteLocation> location = std::nullopt) {
    return {date::locate_zone(zone), location};
}

ScheduleWhen Parsed(const std::string& text) {
    const WhenParse parsed = ParseScheduleWhen(text);
    EXPECT_TRUE(parsed.when) << text << ": " << parsed.error;
    return parsed.when ? *parsed.when : ScheduleWhen{};
}

TEST(ScheduleWhen, NextRunsAcrossDaylightSavingChanges) {
    struct Case {
        const char* when;
        const char* zone;
        const char* after;
        const char* next;
    } cases[] = {
        // Sunday 09:30 local, in winter (UTC-5).
        {"30 9 * * 0", "America/New_York", "2026-12-16T12:00Z", "2026-12-20T14:30Z"},
        {"30 9 * * sun", "America/New_York", "2026-12-20T14:30Z", "2026-12-27T14:30Z"},
        // Spring forward (8 March 2026, 02:00 -> 03:00): 02:30 runs when the clocks jump, once.
        {"30 2 * * *", "America/New_York", "2026-03-07T12:00Z", "2026-03-08T07:00Z"},
        {"30 2 * * *", "America/New_York", "2026-03-08T07:00Z", "2026-03-09T06:30Z"},
        {"*/15 2 * * *", "America/New_York", "2026-03-08T06:59Z", "2026-03-08T07:00Z"},
        {"*/15 2 * * *", "America/New_York", "2026-03-08T07:00Z", "2026-03-09T06:00Z"},
        // Fall back (1 November 2026, 02:00 -> 01:00): 01:30 happens twice and runs at the first.
        {"30 1 * * *", "America/New_York", "2026-11-01T04:00Z", "2026-11-01T05:30Z"},
        {"30 1 * * *", "America/New_York", "2026-11-01T05:30Z", "2026-11-02T06:30Z"},
        // The same two nights in Berlin (29 March and 25 October 2026).
        {"30 2 * * *", "Europe/Berlin", "2026-03-28T12:00Z", "2026-03-29T01:00Z"},
        {"30 2 * * *", "Europe/Berlin", "2026-10-24T12:00Z", "2026-10-25T00:30Z"},
        {"30 2 * * *", "Europe/Berlin", "2026-10-25T00:30Z", "2026-10-26T01:30Z"},
        // Day rules: 29 February; day of month or weekday when both are given; ranges with steps.
        {"0 0 29 2 *", "UTC", "2026-01-01T00:00Z", "2028-02-29T00:00Z"},
        {"0 12 13 * 5", "UTC", "2026-12-16T00:00Z", "2026-12-18T12:00Z"},
        {"0 9-17/4 * * mon-fri", "UTC", "2026-12-19T00:00Z", "2026-12-21T09:00Z"},
        {"0 9-17/4 * * mon-fri", "UTC", "2026-12-21T09:00Z", "2026-12-21T13:00Z"},
        {"5 4 * * 7", "UTC", "2026-12-16T00:00Z", "2026-12-20T04:05Z"},
        {"0 0 1 jan,jul *", "Asia/Kolkata", "2026-02-01T00:00Z", "2026-06-30T18:30Z"},
        // One-off entries: local, in the gap, and gone once past.
        {"at 2026-12-24T17:00", "Europe/Berlin", "2026-12-16T00:00Z", "2026-12-24T16:00Z"},
        {"at 2026-03-29T02:30", "Europe/Berlin", "2026-03-01T00:00Z", "2026-03-29T01:00Z"},
        {"at 2026-12-24T17:00", "Europe/Berlin", "2026-12-24T16:00Z", "none"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UtcText(NextRun(Parsed(c.when), Utc(c.after), Site(c.zone))), c.next)
            << c.when << " in " << c.zone << " after " << c.after;
}

TEST(ScheduleWhen, AYearOfHalfHoursRunsEachSlotOnceAndNeverTwice) {
    const ScheduleWhen when = Parsed("*/30 * * * *");
    const ScheduleSite site = Site("America/New_York");
    sys_seconds at = Utc("2026-01-01T05:00Z") - std::chrono::seconds(1);  // local midnight
    const sys_seconds end = Utc("2027-01-01T05:00Z");
    int runs = 0;
    std::optional<sys_seconds> previous;
    for (std::optional<sys_seconds> next; (next = NextRun(when, at, site)) && *next < end; ++runs) {
        if (previous) {
            ASSERT_GE(*next - *previous, std::chrono::minutes(30)) << UtcText(next);
        }
        previous = at = *next;
    }
    // 48 a day; the skipped hour's 02:00 and 02:30 fall on 03:00, and the repeated hour runs once.
    EXPECT_EQ(runs, 365 * 48 - 2);
}

TEST(ScheduleWhen, RefusalsNameTheField) {
    struct Case {
        const char* when;
        const char* error;
    } cases[] = {
        {"", "when: empty"},
        {"* * * *", "5 fields"},
        {"61 * * * *", "minute: \"61\" is outside 0-59"},
        {"* 24 * * *", "hour: \"24\" is outside 0-23"},
        {"* * 0 * *", "day of month: \"0\" is outside 1-31"},
        {"* * * 13 *", "month: \"13\" is outside 1-12"},
        {"* * * * 8", "day of week: \"8\" is outside 0-7"},
        {"* * * * fun", "day of week: \"fun\" is not a number or a name"},
        {"*/0 * * * *", "minute: step \"0\""},
        {"5-1 * * * *", "minute: the range \"5-1\" runs backwards"},
        {"1,,2 * * * *", "minute: an empty list entry"},
        {"0 0 31 2,4 *", "day of month: no month given has that day"},
        {"at 2026-13-01T10:00", "at: \"2026-13-01T10:00\" is not a date and time"},
        {"at tomorrow", "at: \"tomorrow\""},
        {"sunset -30", "sunset: the offset \"-30\""},
        {"sunrise +13h", "sunrise: the offset \"+13h\""},
        {"sunset soon", "sunset: \"soon\" is not earliest or latest"},
        {"sunset earliest 25:00", "earliest: give a local time"},
        {"sunrise latest 06:00 earliest 07:00", "latest: it comes before earliest"},
    };
    for (const Case& c : cases) {
        const WhenParse parsed = ParseScheduleWhen(c.when);
        EXPECT_FALSE(parsed.when) << c.when;
        EXPECT_NE(parsed.error.find(c.error), std::string::npos) << c.when << " said: " << parsed.error;
    }
}

TEST(ScheduleWhen, SunEntriesFollowTheSunWithinTheirBounds) {
    const ScheduleSite london = Site("Europe/London", SiteLocation{51.5074, -0.1278});
    const auto localText = [&](std::optional<sys_seconds> at) {
        return at ? date::format("%Y-%m-%d %H:%M", date::floor<std::chrono::minutes>(london.zone->to_local(*at)))
                  : std::string("none");
    };
    // Sunset in London on 21 December is about 15:54.
    const sys_seconds morning = Utc("2026-12-21T08:00Z");
    const std::string plain = localText(NextRun(Parsed("sunset"), morning, london));
    EXPECT_TRUE(plain == "2026-12-21 15:53" || plain == "2026-12-21 15:54") << plain;
    const std::string early = localText(NextRun(Parsed("sunset -30min"), morning, london));
    EXPECT_TRUE(early == "2026-12-21 15:23" || early == "2026-12-21 15:24") << early;
    EXPECT_EQ(localText(NextRun(Parsed("sunset -30min earliest 17:00"), morning, london)), "2026-12-21 17:00");
    EXPECT_EQ(localText(NextRun(Parsed("sunrise latest 07:30"), Utc("2026-12-21T00:00Z"), london)), "2026-12-21 07:30");
    // After today's run, tomorrow's.
    EXPECT_EQ(localText(NextRun(Parsed("sunset earliest 17:00"), Utc("2026-12-21T17:00Z"), london)),
              "2026-12-22 17:00");
    // No location, no sun; no sunset in Tromsø's polar night, the next is in January.
    EXPECT_FALSE(NextRun(Parsed("sunset"), morning, Site("Europe/London")));
    const ScheduleSite tromso = Site("Europe/Oslo", SiteLocation{69.6492, 18.9553});
    const std::optional<sys_seconds> polar = NextRun(Parsed("sunset"), morning, tromso);
    ASSERT_TRUE(polar);
    EXPECT_EQ(date::format("%Y-%m", date::floor<date::days>(*polar)), "2027-01");
}

}  // namespace
