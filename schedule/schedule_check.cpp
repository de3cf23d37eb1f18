#include "schedule_check.h"

namespace {
// A long outage of an every-minute entry is counted up to here, not walked through.
constexpr int kMissedCountLimit = 100000;
}  // namespace

ScheduleCheck CheckSchedules(const std::vector<ScheduledEntry>& entries, std::chrono::sys_seconds now,
                             std::chrono::seconds grace, const ScheduleSite& site) {
    ScheduleCheck check;
    const auto wake = [&](std::optional<std::chrono::sys_seconds> at) {
        if (at && (!check.nextWake || *at < *check.nextWake)) check.nextWake = at;
    };
    for (const ScheduledEntry& entry : entries) {
        if (!entry.enabled) continue;
        std::optional<std::chrono::sys_seconds> next = NextRun(entry.when, entry.handledUntil, site);
        if (!next || *next > now) {
            wake(next);
            continue;
        }
        ScheduleDue due{entry.name, *next, false, -1};
        while (next && *next <= now && due.missedBefore < kMissedCountLimit) {
            due.due = *next;
            ++due.missedBefore;
            next = NextRun(entry.when, *next, site);
        }
        due.run = now - due.due <= grace;
        check.due.push_back(due);
        // Past a long outage the counting stopped early: look again at once for the rest.
        wake(next && *next <= now ? std::optional(now) : next);
    }
    return check;
}
