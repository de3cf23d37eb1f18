// Prepared statements kept for the life of one connection: preparing costs more than running a
// one-row statement, and a batch of events runs the same few statements thousands of times.
#pragma once
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <memory>
#include <string>
#include <unordered_map>

class StatementCache {
public:
    // A statement lent out: reset and without bindings when lent, reset again when given back so a
    // query left half-read never holds its snapshot.
    class Lease {
    public:
        explicit Lease(SQLite::Statement& statement) : m_statement(statement) {}
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { m_statement.tryReset(); }
        SQLite::Statement& operator*() const { return m_statement; }

    private:
        SQLite::Statement& m_statement;
    };

    explicit StatementCache(SQLite::Database& db) : m_db(db) {}
    // Only fixed texts: a value belongs in a binding, or the cache grows.
    Lease get(const std::string& sql) {
        auto& slot = m_statements[sql];
        if (!slot) slot = std::make_unique<SQLite::Statement>(m_db, sql);
        slot->tryReset();
        slot->clearBindings();
        return Lease(*slot);
    }

private:
    SQLite::Database& m_db;
    std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>> m_statements;
};
