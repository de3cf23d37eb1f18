#include "sun_times.h"

#include "schedule_when.h"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Local clock time of an event on a local date, as "HH:MM".
std::string LocalEvent(SunEvent event, const char* day, const char* zoneName, SiteLocation site) {
    const std::optional<date::local_seconds> midnight = ParseLocalDateTime(std::string(day) + "T00:00");
    const date::local_days local = date::floor<date::days>(midnight.value_or(date::local_seconds{}));
    const date::time_zone* zone = date::locate_zone(zoneName);
    for (int shift = -1; shift <= 1; ++shift) {
        const date::sys_days utcDay{(local + date::days(shift)).time_since_epoch()};
        const auto at = SunEventOnUtcDay(event, utcDay, site);
        if (at && date::floor<date::days>(zone->to_local(*at)) == local)
            return date::format("%H:%M", date::round<std::chrono::minutes>(zone->to_local(*at)));
    }
    return "none";
}

int Minutes(const std::string& hhmm) { return std::atoi(hhmm.c_str()) * 60 + std::atoi(hhmm.c_str() + 3); }

TEST(SunTimes, AgreeWithPublishedTablesWithinTwoMinutes) {
    // Published sunrise and sunset tables for three cities in winter and summer.
    const SiteLocation london{51.5074, -0.1278}, newYork{40.7128, -74.0060}, sydney{-33.8688, 151.2093};
    struct Case {
        const char* day;
        const char* zone;
        SiteLocation site;
        const char* sunrise;
        const char* sunset;
    } cases[] = {
        {"2024-01-01", "Europe/London", london, "08:06", "16:02"},
        {"2025-06-21", "Europe/London", london, "04:43", "21:22"},
        {"2020-12-21", "America/New_York", newYork, "07:16", "16:32"},
        {"2026-06-21", "America/New_York", newYork, "05:25", "20:31"},
        {"2024-06-21", "Australia/Sydney", sydney, "07:00", "16:54"},
        {"2024-12-21", "Australia/Sydney", sydney, "05:41", "20:05"},
    };
    for (const Case& c : cases) {
        const std::string rise = LocalEvent(SunEvent::Sunrise, c.day, c.zone, c.site);
        const std::string set = LocalEvent(SunEvent::Sunset, c.day, c.zone, c.site);
        EXPECT_LE(std::abs(Minutes(rise) - Minutes(c.sunrise)), 2) << c.zone << " " << c.day << " sunrise " << rise;
        EXPECT_LE(std::abs(Minutes(set) - Minutes(c.sunset)), 2) << c.zone << " " << c.day << " sunset " << set;
    }
}

TEST(SunTimes, NoneInPolarDayOrNight) {
    const SiteLocation tromso{69.6492, 18.9553};
    EXPECT_FALSE(SunEventOnUtcDay(SunEvent::Sunset, date::sys_days{date::year{2026} / 6 / 21}, tromso));
    EXPECT_FALSE(SunEventOnUtcDay(SunEvent::Sunrise, date::sys_days{date::year{2026} / 12 / 21}, tromso));
    EXPECT_TRUE(SunEventOnUtcDay(SunEvent::Sunrise, date::sys_days{date::year{2026} / 3 / 21}, tromso));
}

}  // namespace
