#include "inventory_time.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

constexpr TimeMs kSecond = 1000;
constexpr TimeMs kMinute = 60 * kSecond;
constexpr TimeMs kHour = 60 * kMinute;
constexpr TimeMs kDay = 24 * kHour;
// Beyond this a duration would overflow the millisecond count.
constexpr size_t kMaxDurationDigits = 9;

bool Digits(const std::string& text, size_t at, size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

std::optional<TimeMs> ParseDuration(const std::string& text, TimeMs now) {
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0 || digits > kMaxDurationDigits) return std::nullopt;
    const long long count = std::stoll(text.substr(0, digits));
    const std::string unit = text.substr(digits);
    TimeMs step = 0;
    if (unit == "s")
        step = kSecond;
    else if (unit == "m" || unit == "min")
        step = kMinute;
    else if (unit == "h")
        step = kHour;
    else if (unit == "d")
        step = kDay;
    else if (unit == "w")
        step = 7 * kDay;
    else
        return std::nullopt;
    return now - count * step;
}

std::optional<TimeMs> ParseUtc(std::string text) {
    if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.pop_back();
    std::tm t{};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!Digits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, month) ||
        text[7] != '-' || !Digits(text, 8, 2, day))
        return std::nullopt;
    if (text.size() > 10) {
        if ((text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !Digits(text, 11, 2, hour) || text.size() < 16 ||
            text[13] != ':' || !Digits(text, 14, 2, minute))
            return std::nullopt;
        if (text.size() > 16 && (text.size() != 19 || text[16] != ':' || !Digits(text, 17, 2, second)))
            return std::nullopt;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    const std::time_t seconds = timegm(&t);
    // timegm folds 31 February into March; such a date was a typing error.
    if (t.tm_mday != day) return std::nullopt;
    return static_cast<TimeMs>(seconds) * kSecond;
}

}  // namespace

TimeMs SystemTimeNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string UtcText(TimeMs time) {
    std::time_t seconds = static_cast<std::time_t>(time / kSecond);
    if (time < 0 && time % kSecond != 0) --seconds;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string RelativeTimeText(TimeMs time, TimeMs now) {
    const TimeMs age = now - time;
    if (age < 0) return UtcText(time);
    if (age < kSecond) return "just now";
    if (age < kMinute) return std::to_string(age / kSecond) + " s ago";
    if (age < kHour) return std::to_string(age / kMinute) + " min ago";
    if (age < 2 * kDay) return std::to_string(age / kHour) + " h ago";
    return std::to_string(age / kDay) + " days ago";
}

std::optional<TimeMs> ParseTimeOrDuration(const std::string& text, TimeMs now) {
    if (text.size() >= 10 && text[4] == '-') return ParseUtc(text);
    return ParseDuration(text, now);
}
