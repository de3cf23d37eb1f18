#include "cron_expression.h"

#include <array>
#include <charconv>
#include <vector>

#include "schedule_words.h"

namespace {

struct Field {
    const char* name;
    unsigned low, high;
    const char* const* names;  // spelled values from `low`, or null
};

constexpr const char* kMonthNames[] = {"jan", "feb", "mar", "apr", "may", "jun",  "jul",
                                       "aug", "sep", "oct", "nov", "dec", nullptr};
constexpr const char* kWeekdayNames[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat", nullptr};

constexpr std::array<Field, 5> kFields{{
    {"minute", 0, 59, nullptr},
    {"hour", 0, 23, nullptr},
    {"day of month", 1, 31, nullptr},
    {"month", 1, 12, kMonthNames},
    {"day of week", 0, 7, kWeekdayNames},
}};

std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

bool Lower(char c, char lower) { return c == lower || c == lower - 'a' + 'A'; }

std::optional<unsigned> Value(std::string_view text, const Field& field) {
    if (field.names != nullptr && text.size() == 3) {
        for (unsigned i = 0; field.names[i] != nullptr; ++i)
            if (Lower(text[0], field.names[i][0]) && Lower(text[1], field.names[i][1]) &&
                Lower(text[2], field.names[i][2]))
                return field.low + i;
    }
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// One comma-separated part: *, N, N-M, each optionally /STEP.
std::string AddPart(std::string_view part, const Field& field, std::bitset<64>& bits) {
    const std::string named = std::string(field.name) + ": ";
    std::string_view range = part;
    unsigned step = 1;
    if (const size_t slash = part.find('/'); slash != std::string_view::npos) {
        range = part.substr(0, slash);
        const std::string_view stepText = part.substr(slash + 1);
        const auto [end, error] = std::from_chars(stepText.data(), stepText.data() + stepText.size(), step);
        if (stepText.empty() || error != std::errc{} || end != stepText.data() + stepText.size() || step == 0 ||
            step > field.high)
            return named + "step \"" + std::string(stepText) + "\" must be 1-" + std::to_string(field.high);
    }
    unsigned first = field.low, last = field.high;
    if (range == "*") {
        if (field.high == 7) last = 6;  // 7 is Sunday again
    } else {
        const size_t dash = range.find('-');
        const std::optional<unsigned> a = Value(range.substr(0, dash), field);
        const std::optional<unsigned> b = dash == std::string_view::npos ? a : Value(range.substr(dash + 1), field);
        if (!a || !b) return named + "\"" + std::string(range) + "\" is not a number or a name";
        if (*a < field.low || *a > field.high || *b < field.low || *b > field.high)
            return named + "\"" + std::string(range) + "\" is outside " + std::to_string(field.low) + "-" +
                   std::to_string(field.high);
        if (*b < *a) return named + "the range \"" + std::string(range) + "\" runs backwards";
        first = *a;
        // N/STEP runs from N to the end, as crontab reads it.
        last = dash == std::string_view::npos && part.find('/') != std::string_view::npos ? field.high : *b;
    }
    for (unsigned v = first; v <= last; v += step) bits.set(v);
    return {};
}

}  // namespace

bool CronExpression::runsOn(unsigned month, unsigned day, unsigned weekday) const {
    if (!months.test(month)) return false;
    const bool dayMatches = days.test(day);
    const bool weekdayMatches = weekdays.test(weekday);
    if (daysRestricted && weekdaysRestricted) return dayMatches || weekdayMatches;
    return dayMatches && weekdayMatches;
}

CronParse ParseCron(std::string_view text) {
    const std::vector<std::string_view> words = ScheduleWords(text);
    if (words.size() != kFields.size())
        return {std::nullopt, "a cron expression has 5 fields (minute hour day-of-month month day-of-week), this one " +
                                  std::to_string(words.size())};
    std::array<std::bitset<64>, 5> bits{};
    for (size_t f = 0; f < kFields.size(); ++f)
        for (const std::string_view part : Split(words[f], ',')) {
            if (part.empty()) return {std::nullopt, std::string(kFields[f].name) + ": an empty list entry"};
            if (std::string error = AddPart(part, kFields[f], bits[f]); !error.empty()) return {std::nullopt, error};
        }
    CronExpression cron;
    for (unsigned v = 0; v < 60; ++v) cron.minutes[v] = bits[0][v];
    for (unsigned v = 0; v < 24; ++v) cron.hours[v] = bits[1][v];
    for (unsigned v = 1; v < 32; ++v) cron.days[v] = bits[2][v];
    for (unsigned v = 1; v < 13; ++v) cron.months[v] = bits[3][v];
    for (unsigned v = 0; v < 7; ++v) cron.weekdays[v] = bits[4][v];
    if (bits[4][7]) cron.weekdays.set(0);
    cron.daysRestricted = words[2].front() != '*';
    cron.weekdaysRestricted = words[4].front() != '*';
    // A day that no month has never comes: refuse it rather than wait forever.
    bool someDay = false;
    constexpr unsigned kLongest[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (unsigned m = 1; m < 13 && !someDay; ++m)
        for (unsigned d = 1; d <= kLongest[m] && !someDay; ++d) someDay = cron.months[m] && cron.days[d];
    if (!someDay && !(cron.daysRestricted && cron.weekdaysRestricted))
        return {std::nullopt, "day of month: no month given has that day"};
    return {cron, {}};
}
