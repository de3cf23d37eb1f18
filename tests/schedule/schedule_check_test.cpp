#include "schedule_check.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace std::chrono_literals;
using std::chrono::sys_seconds;

sys_seconds Local(const char* text, const date::time_zone* zone) {
    return LocalToInstant(ParseLocalDateTime(text).value(), zone);
}

ScheduledEntry Entry(const char* name, const char* when, sys_seconds handledUntil) {
    return {name, ParseScheduleWhen(when).when.value(), true, handledUntil};
}

// The server's loop with a clock that jumps to each wake-up: what ran, per entry.
std::map<std::string, int> RunUntil(std::vector<ScheduledEntry>& entries, sys_seconds from, sys_seconds end,
                                    const ScheduleSite& site) {
    std::map<std::string, int> runs;
    sys_seconds now = from;
    for (;;) {
        const ScheduleCheck check = CheckSchedules(entries, now, 10min, site);
        for (const ScheduleDue& due : check.due) {
            EXPECT_TRUE(due.run && due.missedBefore == 0) << due.name;
            ++runs[due.name];
            for (ScheduledEntry& entry : entries)
                if (entry.name == due.name) entry.handledUntil = due.due;
        }
        if (!check.nextWake || *check.nextWake >= end) return runs;
        now = *check.nextWake;
    }
}

TEST(ScheduleCheck, AYearOfEntriesRunsEachOnce) {
    const ScheduleSite site{date::locate_zone("Europe/Berlin"), SiteLocation{52.52, 13.405}};
    const sys_seconds start = Local("2026-01-01T00:00", site.zone);
    std::vector<ScheduledEntry> entries = {
        Entry("sunday", "30 9 * * 0", start),
        Entry("night", "30 2 * * *", start),  // on both daylight-saving nights
        Entry("sunset", "sunset -30min", start),
        Entry("christmas", "at 2026-12-24T17:00", start),
    };
    const std::map<std::string, int> runs = RunUntil(entries, start, Local("2027-01-01T00:00", site.zone), site);
    EXPECT_EQ(runs.at("sunday"), 52);
    EXPECT_EQ(runs.at("night"), 365);
    EXPECT_EQ(runs.at("sunset"), 365);
    EXPECT_EQ(runs.at("christmas"), 1);
}

TEST(ScheduleCheck, AfterDowntimeOnlyARecentRunRunsTheRestAreMissed) {
    const ScheduleSite site{date::locate_zone("UTC"), std::nullopt};
    const sys_seconds down = Local("2026-12-16T08:00", site.zone);
    struct Case {
        const char* when;
        const char* backAt;
        bool run;
        int missedBefore;
    } cases[] = {
        {"0 9 * * *", "2026-12-16T09:05", true, 0},   // due 5 minutes ago: within the grace
        {"0 9 * * *", "2026-12-16T09:30", false, 0},  // too late: logged as missed
        {"0 9 * * *", "2026-12-18T09:05", true, 2},   // two days down: the latest runs, two missed
        {"*/1 * * * *", "2026-12-16T10:00", true, 119}, {"0 9 * * *", "2026-12-16T08:59", false, -1},  // not due yet
    };
    for (const Case& c : cases) {
        const ScheduleCheck check = CheckSchedules({Entry("e", c.when, down)}, Local(c.backAt, site.zone), 10min, site);
        if (c.missedBefore < 0) {
            EXPECT_TRUE(check.due.empty()) << c.when << " " << c.backAt;
            continue;
        }
        ASSERT_EQ(check.due.size(), 1u) << c.when << " " << c.backAt;
        EXPECT_EQ(check.due[0].run, c.run) << c.when << " " << c.backAt;
        EXPECT_EQ(check.due[0].missedBefore, c.missedBefore) << c.when << " " << c.backAt;
    }
    // Disabled entries are never due and never wake the loop.
    ScheduledEntry off = Entry("off", "0 9 * * *", down);
    off.enabled = false;
    const ScheduleCheck none = CheckSchedules({off}, Local("2026-12-18T09:05", site.zone), 10min, site);
    EXPECT_TRUE(none.due.empty());
    EXPECT_FALSE(none.nextWake);
}

}  // namespace
