#include "schedule_setup.h"

#include <stdexcept>

std::chrono::sys_seconds ScheduleSystemNow() {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

std::optional<ScheduleSetup> ScheduleSetupOf(const Settings& settings, std::string* error) {
    ScheduleSetup setup;
    try {
        setup.site.zone =
            settings.scheduleZone.empty() ? date::current_zone() : date::locate_zone(settings.scheduleZone);
    } catch (const std::runtime_error& e) {
        *error = settings.scheduleZone.empty()
                     ? std::string("the system's time zone is not known (") + e.what() + "); set scheduleZone"
                     : "scheduleZone \"" + settings.scheduleZone + "\" is not a known time zone (as Europe/Berlin)";
        return std::nullopt;
    }
    if (settings.latitude && settings.longitude)
        setup.site.location = SiteLocation{*settings.latitude, *settings.longitude};
    setup.grace = std::chrono::minutes(settings.scheduleGraceMinutes);
    setup.clock = ScheduleSystemNow;
    return setup;
}
