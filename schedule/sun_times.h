// Sunrise and sunset by the solar position formulas of the US National Oceanic and Atmospheric
// Administration's calculator (upper limb, standard refraction: the sun 0.833 degrees below the
// horizon), good to about a minute between the polar circles.
#pragma once
#include <date/date.h>

#include <chrono>
#include <optional>

struct SiteLocation {
    double latitude = 0;   // degrees, north positive
    double longitude = 0;  // degrees, east positive
};

enum class SunEvent { Sunrise, Sunset };

// The instant of the event on the UTC day `day`, nullopt when the sun neither rises nor sets then.
std::optional<std::chrono::sys_seconds> SunEventOnUtcDay(SunEvent event, date::sys_days day, const SiteLocation& site);
