#include "schedule_store.h"

#include <SQLiteCpp/SQLiteCpp.h>

std::vector<ScheduleEntry> LoadSchedules(Inventory& inventory) {
    std::vector<ScheduleEntry> entries;
    inventory.withDatabase(false, [&](SQLite::Database& db) {
        SQLite::Statement q(db,
                            "SELECT name, when_text, preset, enabled, handled_until, last_outcome FROM schedules "
                            "ORDER BY name");
        while (q.executeStep())
            entries.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                               q.getColumn(3).getInt() != 0, q.getColumn(4).getInt64(), q.getColumn(5).getString()});
    });
    return entries;
}

bool AddSchedule(Inventory& inventory, const ScheduleEntry& entry) {
    bool added = false;
    inventory.withDatabase(true, [&](SQLite::Database& db) {
        SQLite::Statement insert(db,
                                 "INSERT OR IGNORE INTO schedules(name, when_text, preset, enabled, handled_until, "
                                 "last_outcome) VALUES(?, ?, ?, ?, ?, ?)");
        insert.bind(1, entry.name);
        insert.bind(2, entry.when);
        insert.bind(3, entry.preset);
        insert.bind(4, entry.enabled ? 1 : 0);
        insert.bind(5, static_cast<int64_t>(entry.handledUntil));
        insert.bind(6, entry.lastOutcome);
        added = insert.exec() > 0;
    });
    return added;
}

bool DeleteSchedule(Inventory& inventory, const std::string& name) {
    bool deleted = false;
    inventory.withDatabase(true, [&](SQLite::Database& db) {
        SQLite::Statement remove(db, "DELETE FROM schedules WHERE name = ?");
        remove.bind(1, name);
        deleted = remove.exec() > 0;
    });
    return deleted;
}

bool SetScheduleEnabled(Inventory& inventory, const std::string& name, bool enabled) {
    bool found = false;
    inventory.withDatabase(true, [&](SQLite::Database& db) {
        SQLite::Statement update(db, "UPDATE schedules SET enabled = ? WHERE name = ?");
        update.bind(1, enabled ? 1 : 0);
        update.bind(2, name);
        found = update.exec() > 0;
    });
    return found;
}

bool RecordScheduleRun(Inventory& inventory, const std::string& name, TimeMs due, const std::string& outcome) {
    bool found = false;
    inventory.withDatabase(true, [&](SQLite::Database& db) {
        SQLite::Statement update(db,
                                 "UPDATE schedules SET handled_until = max(handled_until, ?), last_outcome = ? "
                                 "WHERE name = ?");
        update.bind(1, static_cast<int64_t>(due));
        update.bind(2, outcome);
        update.bind(3, name);
        found = update.exec() > 0;
    });
    return found;
}
