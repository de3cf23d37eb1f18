#include "sun_times.h"

#include <cmath>
#include <numbers>

namespace {

double Radians(double degrees) { return degrees * std::numbers::pi / 180.0; }
double Degrees(double radians) { return radians * 180.0 / std::numbers::pi; }

struct SunPosition {
    double declination;     // radians
    double equationOfTime;  // minutes
};

// `julianDay` in days (UT).
SunPosition PositionAt(double julianDay) {
    const double t = (julianDay - 2451545.0) / 36525.0;  // Julian centuries since J2000.0
    const double meanLongitude = std::fmod(280.46646 + t * (36000.76983 + t * 0.0003032), 360.0);
    const double meanAnomaly = 357.52911 + t * (35999.05029 - 0.0001537 * t);
    const double eccentricity = 0.016708634 - t * (0.000042037 + 0.0000001267 * t);
    const double m = Radians(meanAnomaly);
    const double center = std::sin(m) * (1.914602 - t * (0.004817 + 0.000014 * t)) +
                          std::sin(2 * m) * (0.019993 - 0.000101 * t) + std::sin(3 * m) * 0.000289;
    const double omega = Radians(125.04 - 1934.136 * t);
    const double apparentLongitude = Radians(meanLongitude + center - 0.00569 - 0.00478 * std::sin(omega));
    const double meanObliquity = 23.0 + (26.0 + (21.448 - t * (46.815 + t * (0.00059 - t * 0.001813))) / 60.0) / 60.0;
    const double obliquity = Radians(meanObliquity + 0.00256 * std::cos(omega));
    const double declination = std::asin(std::sin(obliquity) * std::sin(apparentLongitude));
    const double y = std::pow(std::tan(obliquity / 2), 2);
    const double l0 = Radians(meanLongitude);
    const double equation = y * std::sin(2 * l0) - 2 * eccentricity * std::sin(m) +
                            4 * eccentricity * y * std::sin(m) * std::cos(2 * l0) - 0.5 * y * y * std::sin(4 * l0) -
                            1.25 * eccentricity * eccentricity * std::sin(2 * m);
    return {declination, 4 * Degrees(equation)};
}

// Minutes after the UTC midnight of the day at `julianMidnight`; nullopt without a crossing.
std::optional<double> EventMinutes(SunEvent event, double julianMidnight, double minutesGuess,
                                   const SiteLocation& site) {
    const SunPosition sun = PositionAt(julianMidnight + minutesGuess / 1440.0);
    const double latitude = Radians(site.latitude);
    const double cosHourAngle = std::cos(Radians(90.833)) / (std::cos(latitude) * std::cos(sun.declination)) -
                                std::tan(latitude) * std::tan(sun.declination);
    if (cosHourAngle < -1 || cosHourAngle > 1) return std::nullopt;
    const double hourAngle = Degrees(std::acos(cosHourAngle));
    const double noon = 720 - 4 * site.longitude - sun.equationOfTime;
    return event == SunEvent::Sunrise ? noon - 4 * hourAngle : noon + 4 * hourAngle;
}

}  // namespace

std::optional<std::chrono::sys_seconds> SunEventOnUtcDay(SunEvent event, date::sys_days day, const SiteLocation& site) {
    const double julianMidnight = static_cast<double>(day.time_since_epoch().count()) + 2440587.5;
    // The sun's position at the event, found by correcting a first estimate made at local noon.
    std::optional<double> minutes = EventMinutes(event, julianMidnight, 720 - 4 * site.longitude, site);
    if (!minutes) return std::nullopt;
    minutes = EventMinutes(event, julianMidnight, *minutes, site);
    if (!minutes) return std::nullopt;
    return std::chrono::time_point_cast<std::chrono::seconds>(day) + std::chrono::seconds(std::lround(*minutes * 60));
}
