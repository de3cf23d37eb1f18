#include "receiver_lock_store.h"

#include <SQLiteCpp/SQLiteCpp.h>

namespace {

ReceiverLock LockOf(SQLite::Statement& q) {
    return {q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
            TimeMs(q.getColumn(3).getInt64())};
}

}  // namespace

std::vector<ReceiverLock> LoadReceiverLocks(Inventory& inventory) {
    std::vector<ReceiverLock> locks;
    inventory.withDatabase(false, [&](SQLite::Database& db) {
        SQLite::Statement q(db, "SELECT mac, holder, owner, since FROM receiver_locks ORDER BY mac");
        while (q.executeStep()) locks.push_back(LockOf(q));
    });
    return locks;
}

std::optional<ReceiverLock> LoadReceiverLock(Inventory& inventory, const std::string& mac) {
    std::optional<ReceiverLock> lock;
    inventory.withDatabase(false, [&](SQLite::Database& db) {
        SQLite::Statement q(db, "SELECT mac, holder, owner, since FROM receiver_locks WHERE mac = ?");
        q.bind(1, mac);
        if (q.executeStep()) lock = LockOf(q);
    });
    return lock;
}

ReceiverLock TakeReceiverLock(Inventory& inventory, const ReceiverLock& wanted) {
    ReceiverLock now = wanted;
    inventory.withDatabase(true, [&](SQLite::Database& db) {
        SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
        // Another server on the same file may have taken it since it was read.
        SQLite::Statement insert(db,
                                 "INSERT OR IGNORE INTO receiver_locks(mac, holder, owner, since) VALUES(?, ?, ?, ?)");
        insert.bind(1, wanted.mac);
        insert.bind(2, wanted.holder);
        insert.bind(3, wanted.owner);
        insert.bind(4, static_cast<int64_t>(wanted.since));
        insert.exec();
        SQLite::Statement q(db, "SELECT mac, holder, owner, since FROM receiver_locks WHERE mac = ?");
        q.bind(1, wanted.mac);
        if (q.executeStep()) now = LockOf(q);
        transaction.commit();
    });
    return now;
}

bool ClearReceiverLock(Inventory& inventory, const std::string& mac) {
    bool cleared = false;
    inventory.withDatabase(true, [&](SQLite::Database& db) {
        SQLite::Statement remove(db, "DELETE FROM receiver_locks WHERE mac = ?");
        remove.bind(1, mac);
        cleared = remove.exec() > 0;
    });
    return cleared;
}

std::optional<std::string> ReceiverLockRefusal(Inventory& inventory, const std::string& mac) {
    const auto lock = LoadReceiverLock(inventory, mac);
    if (!lock) return std::nullopt;
    return "locked by \"" + lock->owner + "\"";
}

std::unordered_map<std::string, std::string> ReceiverLockOwners(Inventory& inventory) {
    std::unordered_map<std::string, std::string> owners;
    for (ReceiverLock& lock : LoadReceiverLocks(inventory)) owners[lock.mac] = std::move(lock.owner);
    return owners;
}
