// The server's schedule settings as the engine takes them: the zone, the site and the grace.
#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/settings.h"
#include "schedule_when.h"

struct ScheduleSetup {
    ScheduleSite site;
    std::chrono::seconds grace{600};
    // The schedules' clock; tests move it.
    std::function<std::chrono::sys_seconds()> clock;  // ScheduleClockFn
};

// nullopt with why (naming scheduleZone) when the zone is not known.
std::optional<ScheduleSetup> ScheduleSetupOf(const Settings& settings, std::string* error);
using ScheduleClockFn = std::function<std::chrono::sys_seconds()>;
// The system clock to the second.
std::chrono::sys_seconds ScheduleSystemNow();
