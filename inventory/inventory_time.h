// Times as people read and type them: UTC stamps, "3 min ago", "2026-12-01" or "90m".
#pragma once
#include <optional>
#include <string>

#include "inventory_types.h"

// The system clock as the inventory keeps time.
TimeMs SystemTimeNow();
// "2026-12-15T20:41:07Z"
std::string UtcText(TimeMs time);
// "just now", "42 s ago", "3 min ago", "5 h ago", "12 days ago"; a time ahead of now (another
// machine's clock) shows as its UTC stamp.
std::string RelativeTimeText(TimeMs time, TimeMs now);
// A UTC time "YYYY-MM-DD", "YYYY-MM-DDTHH:MM" or "YYYY-MM-DDTHH:MM:SS" (a space for the T and a
// trailing Z allowed), or a duration back from now: a whole number and s, m, h, d or w ("90m").
std::optional<TimeMs> ParseTimeOrDuration(const std::string& text, TimeMs now);
