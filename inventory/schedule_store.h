// Schedule entries in the inventory file, so they outlive the server and travel with the fleet.
// The texts are kept as given; the server reads `when` with the schedule library before storing.
#pragma once
#include <string>
#include <vector>

#include "inventory.h"

struct ScheduleEntry {
    std::string name;
    std::string when;    // as ParseScheduleWhen reads it
    std::string preset;  // the preset it recalls
    bool enabled = true;
    TimeMs handledUntil = 0;  // runs due at or before this were run or logged as missed
    std::string lastOutcome;
};

// By name.
std::vector<ScheduleEntry> LoadSchedules(Inventory& inventory);
// False when the name is taken (nothing changed).
bool AddSchedule(Inventory& inventory, const ScheduleEntry& entry);
// False when there was no such entry.
bool DeleteSchedule(Inventory& inventory, const std::string& name);
bool SetScheduleEnabled(Inventory& inventory, const std::string& name, bool enabled);
// A run, or a missed one, of the run due at `due`; never moves handledUntil back.
bool RecordScheduleRun(Inventory& inventory, const std::string& name, TimeMs due, const std::string& outcome);
