#include "web_credential_store.h"

#include <SQLiteCpp/SQLiteCpp.h>

namespace {

// Table and hash column: fixed texts, never from input.
struct Table {
    const char* name;
    const char* hash;
};

Table TableOf(WebCredentialKind kind) {
    return kind == WebCredentialKind::User ? Table{"web_users", "password_hash"} : Table{"web_tokens", "token_hash"};
}

WebCredential CredentialOf(SQLite::Statement& q) {
    return {q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
            TimeMs(q.getColumn(3).getInt64())};
}

std::string SelectFrom(const Table& t) {
    return std::string("SELECT name, role, ") + t.hash + ", created FROM " + t.name;
}

void EndSessionsOf(SQLite::Database& db, const std::string& user) {
    SQLite::Statement remove(db, "DELETE FROM web_sessions WHERE user = ?");
    remove.bind(1, user);
    remove.exec();
}

}  // namespace

std::vector<WebCredential> LoadWebCredentials(Inventory& inventory, WebCredentialKind kind) {
    std::vector<WebCredential> all;
    inventory.withDatabase(false, [&](SQLite::Database& db) {
        SQLite::Statement q(db, SelectFrom(TableOf(kind)) + " ORDER BY name");
        while (q.executeStep()) all.push_back(CredentialOf(q));
    });
    return all;
}

std::optional<WebCredential> LoadWebCredential(Inventory& inventory, WebCredentialKind kind, const std::string& name) {
    std::optional<WebCredential> one;
    inventory.withDatabase(false, [&](SQLite::Database& db) {
        SQLite::Statement q(db, SelectFrom(TableOf(kind)) + " WHERE name = ?");
        q.bind(1, name);
        if (q.executeStep()) one = CredentialOf(q);
    });
    return one;
}

bool AddWebCredential(Inventory& inventory, WebCredentialKind kind, const WebCredential& credential) {
    const Table t = TableOf(kind);
    bool added = false;
    inventory.withDatabase(true, [&](SQLite::Database& db) {
        SQLite::Statement insert(db, std::string("INSERT OR IGNORE INTO ") + t.name + "(name, role, " + t.hash +
                                         ", created) VALUES(?, ?, ?, ?)");
        insert.bind(1, credential.name);
        insert.bind(2, credential.role);
        insert.bind(3, credential.hash);
        insert.bind(4, static_cast<int64_t>(credential.created));
        added = insert.exec() > 0;
    });
    return added;
}

bool SetWebCredentialHash(Inventory& inventory, WebCredentialKind kind, const std::string& name,
                          const std::string& hash) {
    const Table t = TableOf(kind);
    bool changed = false;
    inventory.withDatabase(true, [&](SQLite::Database& db) {
        SQLite::Statement update(db, std::string("UPDATE ") + t.name + " SET " + t.hash + " = ? WHERE name = ?");
        update.bind(1, hash);
        update.bind(2, name);
        changed = update.exec() > 0;
        if (changed && kind == WebCredentialKind::User) EndSessionsOf(db, name);
    });
    return changed;
}

bool RemoveWebCredential(Inventory& inventory, WebCredentialKind kind, const std::string& name) {
    bool removed = false;
    inventory.withDatabase(true, [&](SQLite::Database& db) {
        SQLite::Statement remove(db, std::string("DELETE FROM ") + TableOf(kind).name + " WHERE name = ?");
        remove.bind(1, name);
        removed = remove.exec() > 0;
        if (removed && kind == WebCredentialKind::User) EndSessionsOf(db, name);
    });
    return removed;
}

void SaveWebSession(Inventory& inventory, const std::string& digest, const std::string& user, TimeMs used) {
    inventory.withDatabase(true, [&](SQLite::Database& db) {
        SQLite::Statement insert(db, "INSERT OR REPLACE INTO web_sessions(digest, user, used) VALUES(?, ?, ?)");
        insert.bind(1, digest);
        insert.bind(2, user);
        insert.bind(3, static_cast<int64_t>(used));
        insert.exec();
        // Logins cost a password hash each, yet nothing else bounds the table.
        db.exec(
            "DELETE FROM web_sessions WHERE digest IN "
            "(SELECT digest FROM web_sessions ORDER BY used DESC LIMIT -1 OFFSET 4096)");
    });
}

std::optional<WebSession> LoadWebSession(Inventory& inventory, const std::string& digest) {
    std::optional<WebSession> one;
    inventory.withDatabase(false, [&](SQLite::Database& db) {
        SQLite::Statement q(db,
                            "SELECT s.user, u.role, s.used FROM web_sessions s JOIN web_users u ON u.name = s.user "
                            "WHERE s.digest = ?");
        q.bind(1, digest);
        if (q.executeStep())
            one = WebSession{q.getColumn(0).getString(), q.getColumn(1).getString(), TimeMs(q.getColumn(2).getInt64())};
    });
    return one;
}

void TouchWebSession(Inventory& inventory, const std::string& digest, TimeMs used) {
    inventory.withDatabase(true, [&](SQLite::Database& db) {
        SQLite::Statement update(db, "UPDATE web_sessions SET used = ? WHERE digest = ?");
        update.bind(1, static_cast<int64_t>(used));
        update.bind(2, digest);
        update.exec();
    });
}

void RemoveWebSession(Inventory& inventory, const std::string& digest) {
    inventory.withDatabase(true, [&](SQLite::Database& db) {
        SQLite::Statement remove(db, "DELETE FROM web_sessions WHERE digest = ?");
        remove.bind(1, digest);
        remove.exec();
    });
}

void RemoveIdleWebSessions(Inventory& inventory, TimeMs before) {
    inventory.withDatabase(true, [&](SQLite::Database& db) {
        SQLite::Statement remove(db, "DELETE FROM web_sessions WHERE used < ?");
        remove.bind(1, static_cast<int64_t>(before));
        remove.exec();
    });
}
