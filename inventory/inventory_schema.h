// The inventory file's tables, by version. PRAGMA user_version holds the version a file has; each
// step brings a file from one version to the next, so a new file and an old one end up the same.
#pragma once
#include <string>

namespace SQLite {
class Database;
}

constexpr int kInventorySchemaVersion = 5;

// Runs the steps from `from` up to kInventorySchemaVersion and sets user_version; the caller holds
// a write transaction.
void MigrateInventorySchema(SQLite::Database& db, int from);

// Keeps the newest kAddressHistoryLimit address changes of one device (mac), or of every device
// (mac empty).
void TrimAddressHistory(SQLite::Database& db, const std::string& mac);
