// A five-field cron expression (minute hour day-of-month month day-of-week), as crontab(5) reads
// it: lists, ranges, steps, month and weekday names, 7 for Sunday; with both day fields
// restricted, a day matching either runs.
#pragma once
#include <bitset>
#include <optional>
#include <string>
#include <string_view>

struct CronExpression {
    std::bitset<60> minutes;
    std::bitset<24> hours;
    std::bitset<32> days;     // 1-31
    std::bitset<13> months;   // 1-12
    std::bitset<7> weekdays;  // 0 Sunday - 6 Saturday
    bool daysRestricted = false;
    bool weekdaysRestricted = false;

    // Whether a calendar day runs (weekday 0 is Sunday).
    bool runsOn(unsigned month, unsigned day, unsigned weekday) const;
};

struct CronParse {
    std::optional<CronExpression> expression;
    std::string error;  // names the field and what is wrong with it
};

CronParse ParseCron(std::string_view text);
