// When a schedule entry runs: a cron expression, a one-off local date and time, or the sun, all in
// the site's time zone. Local times the clocks skip run when the clocks jump (a 02:30 entry on the
// spring-forward night runs at 03:00, once); local times that happen twice run at the first (never
// twice on the fall-back night).
#pragma once
#include <date/tz.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cron_expression.h"
#include "sun_times.h"

struct OneOffTime {
    date::local_seconds at;
};

struct SunTime {
    SunEvent event = SunEvent::Sunset;
    std::chrono::minutes offset{0};
    // Bounds in the local day: the entry runs no earlier and no later than these.
    std::optional<std::chrono::minutes> earliest, latest;
};

using ScheduleWhen = std::variant<CronExpression, OneOffTime, SunTime>;

struct WhenParse {
    std::optional<ScheduleWhen> when;
    std::string error;  // names the field and what is wrong with it
};

// "30 9 * * 0", "at 2026-12-24T17:00", "sunset -30min", "sunrise +15min earliest 06:00 latest 08:00".
WhenParse ParseScheduleWhen(std::string_view text);

// Where and in which zone the entries' times are read.
struct ScheduleSite {
    const date::time_zone* zone = nullptr;
    std::optional<SiteLocation> location;  // needed by sun entries
};

// The first run strictly after `after`, nullopt when there is none (a one-off in the past, a sun
// entry without a location, or none within eight years).
std::optional<std::chrono::sys_seconds> NextRun(const ScheduleWhen& when, std::chrono::sys_seconds after,
                                                const ScheduleSite& site);

// "2026-12-24T17:00": a valid calendar date and a time of day, nothing else.
std::optional<date::local_seconds> ParseLocalDateTime(std::string_view text);

// The instant a local time stands for under the rule above.
std::chrono::sys_seconds LocalToInstant(date::local_seconds local, const date::time_zone* zone);
