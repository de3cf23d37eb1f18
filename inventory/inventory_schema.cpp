#include "inventory_schema.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <string>

#include "inventory_types.h"

namespace {

// Version 1: devices and the event log; addresses were kept only as events.
constexpr const char* kVersion1 = R"sql(
CREATE TABLE devices(
  mac TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  group_id INTEGER NOT NULL,
  device_id INTEGER NOT NULL,
  ip TEXT NOT NULL,
  command_port INTEGER NOT NULL,
  status_bytes TEXT NOT NULL,
  first_seen INTEGER NOT NULL,
  last_seen INTEGER NOT NULL,
  missed_scans INTEGER NOT NULL DEFAULT 0,
  online INTEGER NOT NULL DEFAULT 1,
  firmware TEXT NOT NULL DEFAULT '',
  encoder_firmware TEXT NOT NULL DEFAULT '',
  settings TEXT NOT NULL DEFAULT '',
  settings_time INTEGER NOT NULL DEFAULT 0
) WITHOUT ROWID;
CREATE TABLE events(
  id INTEGER PRIMARY KEY,
  time INTEGER NOT NULL,
  mac TEXT NOT NULL,
  kind TEXT NOT NULL,
  old_value TEXT NOT NULL DEFAULT '',
  new_value TEXT NOT NULL DEFAULT '',
  origin TEXT NOT NULL
);
)sql";

// Version 2: a stable number per MAC (AUTOINCREMENT never hands out a number twice, and forgetting
// a device keeps its row here), and each device's address history, rebuilt from the event log.
// No INSERT OR IGNORE into numbers: an ignored row still uses up a number.
constexpr const char* kVersion2 = R"sql(
CREATE TABLE numbers(
  number INTEGER PRIMARY KEY AUTOINCREMENT,
  mac TEXT NOT NULL UNIQUE
);
INSERT INTO numbers(mac) SELECT mac FROM devices ORDER BY first_seen, mac;
INSERT INTO numbers(mac) SELECT mac FROM events WHERE mac NOT IN (SELECT mac FROM numbers)
  GROUP BY mac ORDER BY MIN(id);
CREATE TABLE address_history(
  mac TEXT NOT NULL,
  old_ip TEXT NOT NULL,
  new_ip TEXT NOT NULL,
  time INTEGER NOT NULL
);
CREATE INDEX address_history_by_mac ON address_history(mac);
INSERT INTO address_history(mac, old_ip, new_ip, time)
  SELECT mac, old_value, new_value, time FROM events WHERE kind = 'address-changed' ORDER BY id;
)sql";

// Version 3: schedule entries, and the router's slots (a MAC per input or output index, never moved).
constexpr const char* kVersion3 = R"sql(
CREATE TABLE schedules(
  name TEXT PRIMARY KEY,
  when_text TEXT NOT NULL,
  preset TEXT NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 1,
  handled_until INTEGER NOT NULL,
  last_outcome TEXT NOT NULL DEFAULT ''
) WITHOUT ROWID;
CREATE TABLE router_slots(
  kind TEXT NOT NULL,
  slot INTEGER NOT NULL,
  mac TEXT NOT NULL,
  PRIMARY KEY(kind, slot),
  UNIQUE(kind, mac)
) WITHOUT ROWID;
)sql";

// Version 4: receiver locks. holder identifies who may lift or route through a lock (a router
// client of one server run); owner is what people are shown.
constexpr const char* kVersion4 = R"sql(
CREATE TABLE receiver_locks(
  mac TEXT PRIMARY KEY,
  holder TEXT NOT NULL,
  owner TEXT NOT NULL,
  since INTEGER NOT NULL
) WITHOUT ROWID;
)sql";

// Version 5: the web panel's users, programs' tokens and browsers' sessions. Only hashes are kept: a
// password's Argon2id string, a token's or a session id's unkeyed BLAKE2b digest (hex).
constexpr const char* kVersion5 = R"sql(
CREATE TABLE web_users(
  name TEXT PRIMARY KEY,
  role TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  created INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE web_tokens(
  name TEXT PRIMARY KEY,
  role TEXT NOT NULL,
  token_hash TEXT NOT NULL,
  created INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE web_sessions(
  digest TEXT PRIMARY KEY,
  user TEXT NOT NULL,
  used INTEGER NOT NULL
) WITHOUT ROWID;
)sql";

constexpr const char* kSteps[] = {kVersion1, kVersion2, kVersion3, kVersion4, kVersion5};
static_assert(sizeof kSteps / sizeof kSteps[0] == kInventorySchemaVersion);

}  // namespace

void MigrateInventorySchema(SQLite::Database& db, int from) {
    for (int version = from; version < kInventorySchemaVersion; ++version) db.exec(kSteps[version]);
    if (from < 2) TrimAddressHistory(db, {});
    db.exec("PRAGMA user_version = " + std::to_string(kInventorySchemaVersion));
}

void TrimAddressHistory(SQLite::Database& db, const std::string& mac) {
    const std::string limit = std::to_string(kAddressHistoryLimit);
    if (mac.empty()) {
        db.exec(
            "DELETE FROM address_history WHERE rowid IN (SELECT rowid FROM (SELECT rowid, ROW_NUMBER() OVER "
            "(PARTITION BY mac ORDER BY rowid DESC) AS n FROM address_history) WHERE n > " +
            limit + ")");
        return;
    }
    SQLite::Statement trim(db,
                           "DELETE FROM address_history WHERE mac = ?1 AND rowid NOT IN (SELECT rowid FROM "
                           "address_history WHERE mac = ?1 ORDER BY rowid DESC LIMIT " +
                               limit + ")");
    trim.bind(1, mac);
    trim.exec();
}
