// Which entries are due at a moment, which runs were missed, and when to look again. Pure: the
// caller owns the clock (tests run a year in milliseconds) and records what it did.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "schedule_when.h"

struct ScheduledEntry {
    std::string name;
    ScheduleWhen when;
    bool enabled = true;
    std::chrono::sys_seconds handledUntil;  // runs due at or before this were run or logged missed
};

struct ScheduleDue {
    std::string name;
    std::chrono::sys_seconds due;  // the latest run due; handledUntil becomes this
    bool run = false;              // within the grace period: run it now; otherwise it was missed
    int missedBefore = 0;          // earlier runs due since handledUntil, none of them run
};

struct ScheduleCheck {
    std::vector<ScheduleDue> due;
    std::optional<std::chrono::sys_seconds> nextWake;  // the earliest run after now, of any entry
};

// A run is due when its time has come; one that came more than `grace` ago was missed (the server
// was down or busy): only the latest due run of an entry may run, once.
ScheduleCheck CheckSchedules(const std::vector<ScheduledEntry>& entries, std::chrono::sys_seconds now,
                             std::chrono::seconds grace, const ScheduleSite& site);
