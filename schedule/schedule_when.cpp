#include "schedule_when.h"

#include <charconv>
#include <vector>

#include "schedule_words.h"

namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using std::chrono::sys_seconds;

constexpr int kSearchDays = 366 * 8;  // 29 February on a given weekday comes within that

bool Number(std::string_view text, int& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc{} && end == text.data() + text.size();
}

// HH:MM of a day.
std::optional<minutes> ClockTime(std::string_view text) {
    int h = 0, m = 0;
    if (text.size() != 5 || text[2] != ':' || !Number(text.substr(0, 2), h) || !Number(text.substr(3, 2), m) ||
        h > 23 || m > 59)
        return std::nullopt;
    return minutes(h * 60 + m);
}

// +15min, -30min, +1h, -90m.
std::optional<minutes> Offset(std::string_view text) {
    if (text.size() < 3 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
    std::string_view body = text.substr(1);
    int unit = 0;
    for (const auto& [suffix, factor] : {std::pair<std::string_view, int>{"min", 1}, {"m", 1}, {"h", 60}})
        if (body.size() > suffix.size() && body.substr(body.size() - suffix.size()) == suffix) {
            body.remove_suffix(suffix.size());
            unit = factor;
            break;
        }
    int value = 0;
    if (unit == 0 || !Number(body, value) || value * unit > 12 * 60) return std::nullopt;
    return minutes(text[0] == '-' ? -value * unit : value * unit);
}

WhenParse ParseOneOff(const std::vector<std::string_view>& words) {
    if (words.size() != 2) return {std::nullopt, "at: give one local date and time, as at 2026-12-24T17:00"};
    const std::optional<date::local_seconds> at = ParseLocalDateTime(words[1]);
    if (!at) return {std::nullopt, "at: \"" + std::string(words[1]) + "\" is not a date and time as 2026-12-24T17:00"};
    return {ScheduleWhen{OneOffTime{*at}}, {}};
}

WhenParse ParseSun(const std::vector<std::string_view>& words) {
    SunTime sun;
    sun.event = words[0] == "sunrise" ? SunEvent::Sunrise : SunEvent::Sunset;
    size_t i = 1;
    if (i < words.size() && (words[i][0] == '+' || words[i][0] == '-')) {
        const std::optional<minutes> offset = Offset(words[i]);
        if (!offset)
            return {std::nullopt, std::string(words[0]) + ": the offset \"" + std::string(words[i]) +
                                      "\" must be as -30min, +15min or +1h, at most 12 hours"};
        sun.offset = *offset;
        ++i;
    }
    for (; i < words.size(); i += 2) {
        const std::string bound(words[i]);
        if (bound != "earliest" && bound != "latest")
            return {std::nullopt, std::string(words[0]) + ": \"" + bound + "\" is not earliest or latest"};
        const std::optional<minutes> time = i + 1 < words.size() ? ClockTime(words[i + 1]) : std::nullopt;
        if (!time) return {std::nullopt, bound + ": give a local time as 17:00"};
        (bound == "earliest" ? sun.earliest : sun.latest) = *time;
    }
    if (sun.earliest && sun.latest && *sun.earliest > *sun.latest)
        return {std::nullopt, "latest: it comes before earliest"};
    return {ScheduleWhen{sun}, {}};
}

std::optional<sys_seconds> NextCron(const CronExpression& cron, sys_seconds after, const date::time_zone* zone) {
    // From the day before: the first run may be a time the clocks skip, which lands after `after`.
    const date::local_seconds localAfter = zone->to_local(after);
    date::local_days day = date::floor<date::days>(localAfter) - date::days(1);
    for (int n = 0; n < kSearchDays; ++n, day += date::days(1)) {
        const date::year_month_day ymd(day);
        const date::weekday weekday(day);
        if (!cron.runsOn(static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), weekday.c_encoding()))
            continue;
        for (int h = 0; h < 24; ++h) {
            if (!cron.hours.test(static_cast<size_t>(h))) continue;
            for (int m = 0; m < 60; ++m) {
                if (!cron.minutes.test(static_cast<size_t>(m))) continue;
                const sys_seconds at = LocalToInstant(day + std::chrono::hours(h) + minutes(m), zone);
                // Instants never go backwards along a day's local times, so the first later one wins.
                if (at > after) return at;
            }
        }
    }
    return std::nullopt;
}

std::optional<sys_seconds> NextSun(const SunTime& sun, sys_seconds after, const ScheduleSite& site) {
    if (!site.location) return std::nullopt;
    const date::local_days first = date::floor<date::days>(site.zone->to_local(after)) - date::days(1);
    for (int n = 0; n < 400; ++n) {
        const date::local_days day = first + date::days(n);
        // The event whose local date is this day: its UTC day may be the one before or after.
        std::optional<sys_seconds> event;
        for (int shift = -1; shift <= 1 && !event; ++shift) {
            const date::sys_days utcDay{(day + date::days(shift)).time_since_epoch()};
            const std::optional<sys_seconds> at = SunEventOnUtcDay(sun.event, utcDay, *site.location);
            if (at && date::floor<date::days>(site.zone->to_local(*at)) == day) event = at;
        }
        if (!event) continue;  // the sun does not rise or set there that day
        date::local_seconds local = site.zone->to_local(*event) + sun.offset;
        if (sun.earliest && local < day + *sun.earliest) local = day + *sun.earliest;
        if (sun.latest && local > day + *sun.latest) local = day + *sun.latest;
        const sys_seconds at = LocalToInstant(local, site.zone);
        if (at > after) return at;
    }
    return std::nullopt;
}

}  // namespace

std::optional<date::local_seconds> ParseLocalDateTime(std::string_view text) {
    int y = 0, mo = 0, d = 0;
    if (text.size() != 16 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || !Number(text.substr(0, 4), y) ||
        !Number(text.substr(5, 2), mo) || !Number(text.substr(8, 2), d))
        return std::nullopt;
    const std::optional<minutes> time = ClockTime(text.substr(11));
    const date::year_month_day day{date::year{y}, date::month{static_cast<unsigned>(mo)},
                                   date::day{static_cast<unsigned>(d)}};
    if (!time || !day.ok()) return std::nullopt;
    return date::local_days{day} + *time;
}

sys_seconds LocalToInstant(date::local_seconds local, const date::time_zone* zone) {
    const date::local_info info = zone->get_info(local);
    switch (info.result) {
        case date::local_info::unique: return sys_seconds{local.time_since_epoch() - info.first.offset};
        case date::local_info::ambiguous: return sys_seconds{local.time_since_epoch() - info.first.offset};
        case date::local_info::nonexistent:
        default: return info.second.begin;  // the moment the clocks jump over it
    }
}

WhenParse ParseScheduleWhen(std::string_view text) {
    const std::vector<std::string_view> words = ScheduleWords(text);
    if (words.empty()) return {std::nullopt, "when: empty (a cron expression, at DATE'T'TIME, sunrise or sunset)"};
    if (words[0] == "at") return ParseOneOff(words);
    if (words[0] == "sunrise" || words[0] == "sunset") return ParseSun(words);
    CronParse cron = ParseCron(text);
    if (!cron.expression) return {std::nullopt, cron.error};
    return {ScheduleWhen{*cron.expression}, {}};
}

std::optional<sys_seconds> NextRun(const ScheduleWhen& when, sys_seconds after, const ScheduleSite& site) {
    if (site.zone == nullptr) return std::nullopt;
    if (const auto* cron = std::get_if<CronExpression>(&when)) return NextCron(*cron, after, site.zone);
    if (const auto* once = std::get_if<OneOffTime>(&when)) {
        const sys_seconds at = LocalToInstant(once->at, site.zone);
        return at > after ? std::optional(at) : std::nullopt;
    }
    return NextSun(std::get<SunTime>(when), after, site);
}
