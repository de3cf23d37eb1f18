#include "router_slot_store.h"

#include <SQLiteCpp/SQLiteCpp.h>

std::vector<std::string> LoadRouterSlots(Inventory& inventory, DeviceKind kind) {
    std::vector<std::string> macs;
    inventory.withDatabase(false, [&](SQLite::Database& db) {
        SQLite::Statement q(db, "SELECT slot, mac FROM router_slots WHERE kind = ? ORDER BY slot");
        q.bind(1, std::string(DeviceKindName(kind)));
        // Slots are dense from 0; a gap (a hand-edited file) ends the list rather than shifting later ones.
        while (q.executeStep() && q.getColumn(0).getInt64() == static_cast<int64_t>(macs.size()))
            macs.push_back(q.getColumn(1).getString());
    });
    return macs;
}

void AppendRouterSlots(Inventory& inventory, DeviceKind kind, const std::vector<std::string>& macs, size_t stored) {
    if (macs.size() <= stored) return;
    inventory.withDatabase(true, [&](SQLite::Database& db) {
        SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
        SQLite::Statement insert(db, "INSERT OR IGNORE INTO router_slots(kind, slot, mac) VALUES(?, ?, ?)");
        for (size_t slot = stored; slot < macs.size(); ++slot) {
            insert.bind(1, std::string(DeviceKindName(kind)));
            insert.bind(2, static_cast<int64_t>(slot));
            insert.bind(3, macs[slot]);
            insert.exec();
            insert.reset();
        }
        transaction.commit();
    });
}
