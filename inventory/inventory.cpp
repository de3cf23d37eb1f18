#include "inventory.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "inventory_schema.h"
#include "inventory_time.h"
#include "statement_cache.h"
#include "store_file.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kDeviceQuery =
    "SELECT n.number, d.mac, d.kind, d.name, d.group_id, d.device_id, d.ip, d.command_port, d.status_bytes, "
    "d.first_seen, d.last_seen, d.missed_scans, d.online, d.firmware, d.encoder_firmware, d.settings, "
    "d.settings_time FROM devices d JOIN numbers n ON n.mac = d.mac";
// What a scan compares with: the same columns without the number and the settings text.
constexpr const char* kScanQuery =
    "SELECT 0, d.mac, d.kind, d.name, d.group_id, d.device_id, d.ip, d.command_port, d.status_bytes, "
    "d.first_seen, d.last_seen, d.missed_scans, d.online, d.firmware, d.encoder_firmware, '', "
    "d.settings_time FROM devices d";

constexpr const char* kEventQuery = "SELECT id, time, mac, kind, old_value, new_value, origin FROM events";

DeviceRecord ReadDevice(SQLite::Statement& q) {
    DeviceRecord d;
    d.number = q.getColumn(0).getInt64();
    d.last.mac = q.getColumn(1).getString();
    d.last.kind = DeviceKindFromName(q.getColumn(2).getString()).value_or(DeviceKind::Rx);
    d.last.name = q.getColumn(3).getString();
    d.last.groupId = q.getColumn(4).getInt();
    d.last.deviceId = q.getColumn(5).getInt();
    d.last.ip = q.getColumn(6).getString();
    d.last.commandPort = q.getColumn(7).getInt();
    d.last.statusBytes = q.getColumn(8).getString();
    d.firstSeen = q.getColumn(9).getInt64();
    d.lastSeen = q.getColumn(10).getInt64();
    d.missedScans = q.getColumn(11).getInt();
    d.online = q.getColumn(12).getInt() != 0;
    d.firmware = q.getColumn(13).getString();
    d.encoderFirmware = q.getColumn(14).getString();
    d.settings = q.getColumn(15).getString();
    d.settingsTime = q.getColumn(16).getInt64();
    return d;
}

EventRecord ReadEvent(SQLite::Statement& q) {
    EventRecord e;
    e.id = q.getColumn(0).getInt64();
    e.time = q.getColumn(1).getInt64();
    e.mac = q.getColumn(2).getString();
    // A kind or origin this build does not know (a later version wrote it) reads as the nearest
    // neutral value rather than failing the whole list.
    e.kind = EventKindFromName(q.getColumn(3).getString()).value_or(EventKind::SettingChanged);
    e.oldValue = q.getColumn(4).getString();
    e.newValue = q.getColumn(5).getString();
    e.origin = OriginFromName(q.getColumn(6).getString()).value_or(Origin::Scan);
    return e;
}

std::optional<int> Number(const std::string& text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

void AppendAddressChange(StatementCache& cache, SQLite::Database& db, const std::string& mac,
                         const AddressChange& change) {
    const auto lease = cache.get("INSERT INTO address_history(mac, old_ip, new_ip, time) VALUES(?, ?, ?, ?)");
    SQLite::Statement& insert = *lease;
    insert.bind(1, mac);
    insert.bind(2, change.oldIp);
    insert.bind(3, change.newIp);
    insert.bind(4, static_cast<int64_t>(change.time));
    insert.exec();
    TrimAddressHistory(db, mac);
}

class EventWriter {
public:
    explicit EventWriter(SQLite::Database& db)
        : db_(db),
          insert_(db, "INSERT INTO events(time, mac, kind, old_value, new_value, origin) VALUES(?, ?, ?, ?, ?, ?)") {}
    void write(EventRecord& e) {
        insert_.bind(1, static_cast<int64_t>(e.time));
        insert_.bind(2, e.mac);
        insert_.bind(3, std::string(EventKindName(e.kind)));
        insert_.bind(4, e.oldValue);
        insert_.bind(5, e.newValue);
        insert_.bind(6, std::string(OriginName(e.origin)));
        insert_.exec();
        insert_.reset();
        e.id = db_.getLastInsertRowid();
    }

private:
    SQLite::Database& db_;
    SQLite::Statement insert_;
};

// A change a Corvane program made, written into the device's record; fills the old value from it.
void ApplyToDevice(StatementCache& cache, SQLite::Database& db, const DeviceRecord& before, EventRecord& e) {
    const auto set = [&](const char* column, const std::string& stored, auto value) {
        if (e.oldValue.empty()) e.oldValue = stored;
        const auto lease = cache.get(std::string("UPDATE devices SET ") + column + " = ? WHERE mac = ?");
        SQLite::Statement& u = *lease;
        u.bind(1, value);
        u.bind(2, e.mac);
        u.exec();
    };
    const auto setNumber = [&](const char* column, int stored) {
        if (const auto value = Number(e.newValue)) set(column, std::to_string(stored), *value);
    };
    switch (e.kind) {
        case EventKind::Renamed: set("name", before.last.name, e.newValue); break;
        case EventKind::Routed: setNumber("group_id", before.last.groupId); break;
        case EventKind::DeviceIdChanged: setNumber("device_id", before.last.deviceId); break;
        case EventKind::AddressChanged:
            set("ip", before.last.ip, e.newValue);
            AppendAddressChange(cache, db, e.mac, {e.oldValue, e.newValue, e.time});
            break;
        default: break;
    }
}

// Moves the file (and a write-ahead log that belongs to it) out of the way; returns the new name.
std::string MoveInventoryAside(const std::string& path) {
    std::string error;
    const std::string aside = MoveFileAside(path, error);
    if (aside.empty()) throw InventoryError("inventory " + path + ": " + error);
    std::error_code ignored;
    if (fs::exists(path + "-wal", ignored)) fs::rename(path + "-wal", aside + "-wal", ignored);
    fs::remove(path + "-shm", ignored);
    return aside;
}

bool Empty(SQLite::Database& db) { return db.execAndGet("SELECT count(*) FROM sqlite_schema").getInt() == 0; }

bool IsDamage(const SQLite::Exception& e) {
    const int code = e.getErrorCode() & 0xff;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

// Which file a connection has: after another program set a damaged one aside, the path names a new
// file that must not be set aside again.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

// A user who may read the file but not write it can still list it; nothing is recorded.
bool ReadOnlyFile(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0;
}

std::unique_ptr<SQLite::Database> Connect(const std::string& path, bool readOnly, int busyTimeoutMs) {
    if (!readOnly)
        return std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, busyTimeoutMs);
    try {
        auto db = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READONLY, busyTimeoutMs);
        db->execAndGet("SELECT count(*) FROM sqlite_schema");
        return db;
    } catch (const SQLite::Exception& e) {
        const int code = e.getErrorCode() & 0xff;
        if (code != SQLITE_CANTOPEN && code != SQLITE_READONLY) throw;
    }
    // A WAL file whose writers are gone has no shared-memory file, and a reader who may not write the
    // folder cannot make one; with no writer there is nothing the file itself does not hold.
    std::string uri = "file:";
    for (const char ch : path) {
        if (ch == '?' || ch == '#' || ch == '%') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(ch));
            uri += escaped;
        } else {
            uri += ch;
        }
    }
    return std::make_unique<SQLite::Database>(uri + "?immutable=1", SQLite::OPEN_READONLY | SQLite::OPEN_URI,
                                              busyTimeoutMs);
}

struct Connection {
    std::unique_ptr<SQLite::Database> db;
    bool readOnly = false;
    std::optional<FileIdentity> identity;
};

// Opens the file, bringing its tables up to date; see Inventory::Open.
Connection OpenConnection(const std::string& path, const InventoryOptions& options, std::string* notice) {
    const auto busyUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.busyTimeoutMs);
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string problem;
        try {
            const bool readOnly = ReadOnlyFile(path);
            auto db = Connect(path, readOnly, options.busyTimeoutMs);
            int version = 0;
            bool empty = false;
            {
                // One snapshot: read apart, another program's first schema could land between the two.
                SQLite::Transaction read(*db);
                version = db->execAndGet("PRAGMA user_version").getInt();
                empty = Empty(*db);
                read.commit();
            }
            if (version == 0 && !empty)
                throw InventoryError("inventory " + path +
                                     ": an SQLite database that is not an inventory; left as it is");
            // Moved aside, it would be lost to the newer program still using it.
            if (version > kInventorySchemaVersion)
                throw InventoryError("inventory " + path + " has schema version " + std::to_string(version) +
                                     ", newer than this program's " + std::to_string(kInventorySchemaVersion) +
                                     " (a newer Corvane wrote it); left as it is");
            if (readOnly && version < kInventorySchemaVersion)
                throw InventoryError("inventory " + path + " is read-only and has schema version " +
                                     std::to_string(version) + ", older than this program's " +
                                     std::to_string(kInventorySchemaVersion) + "; it cannot be brought up to date");
            if (!readOnly) {
                db->execAndGet("PRAGMA journal_mode = WAL");
                if (version < kInventorySchemaVersion) {
                    SQLite::Transaction migration(*db, SQLite::TransactionBehavior::IMMEDIATE);
                    // Another program may have brought it up to date while this one waited.
                    version = db->execAndGet("PRAGMA user_version").getInt();
                    if (version < kInventorySchemaVersion) MigrateInventorySchema(*db, version);
                    migration.commit();
                }
            }
            return {std::move(db), readOnly, IdentityOf(path)};
        } catch (const SQLite::Exception& e) {
            // Switching a new file to WAL while another program does the same can be refused at once,
            // without the busy handler; wait as the busy timeout would.
            if (e.getErrorCode() == SQLITE_BUSY && std::chrono::steady_clock::now() < busyUntil) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                --attempt;
                continue;
            }
            if (!IsDamage(e) || ReadOnlyFile(path)) throw InventoryError("inventory " + path + ": " + e.what());
            problem = "is not an inventory database (" + std::string(e.what()) + ")";
        }
        const std::string aside = MoveInventoryAside(path);
        if (notice) *notice = "inventory " + path + " " + problem + "; kept it as " + aside + " and started a new one";
    }
    throw InventoryError("inventory " + path + ": cannot start a new inventory there");
}

}  // namespace

struct Inventory::State {
    std::string path;
    InventoryOptions options;
    std::unique_ptr<SQLite::Database> db;
    std::unique_ptr<StatementCache> statements;  // after db: its statements go first
    bool readOnly = false;
    std::optional<FileIdentity> identity;

    StatementCache& cache() {
        if (!statements) statements = std::make_unique<StatementCache>(*db);
        return *statements;
    }

    template <class F>
    auto guard(F&& body) {
        try {
            if (!db) reconnect();
            return body();
        } catch (const SQLite::Exception& e) {
            if (IsDamage(e)) setDamagedFileAside(e.what());
            throw InventoryError("inventory " + path + ": " + e.what());
        }
    }

    // Writing calls first: a read-only file fails them with this rather than SQLite's words.
    template <class F>
    auto guardWrite(F&& body) {
        if (readOnly) throw InventoryError("inventory " + path + " is read-only: recording is off");
        return guard(std::forward<F>(body));
    }

    // After a failed start of a new file: each call tries again.
    void reconnect() {
        Connection fresh = OpenConnection(path, options, nullptr);
        db = std::move(fresh.db);
        readOnly = fresh.readOnly;
        identity = fresh.identity;
    }

    // A statement met damage past what opening reads. When the file's own check confirms it, the file
    // goes aside and a new one takes its place; the error says so, once, and later calls use the new
    // file. Unconfirmed or read-only: returns and the caller reports the error as it is.
    void setDamagedFileAside(const std::string& what) {
        if (readOnly) return;
        bool damaged = true;
        try {
            SQLite::Statement check(*db, "PRAGMA quick_check(1)");
            damaged = !check.executeStep() || check.getColumn(0).getString() != "ok";
        } catch (const SQLite::Exception&) {}
        if (!damaged) return;
        statements.reset();
        db.reset();
        std::string aside;
        // Another program may have set it aside already and started the file now at the path.
        if (identity && IdentityOf(path) == identity) aside = MoveInventoryAside(path);
        reconnect();
        throw InventoryError("inventory " + path + " is damaged (" + what + "); " +
                             (aside.empty() ? "another program set it aside" : "kept it as " + aside) +
                             " and started a new one");
    }

    std::vector<DeviceRecord> load(const std::string& where, const std::function<void(SQLite::Statement&)>& bind,
                                   bool withHistory, const char* query = kDeviceQuery, bool many = false) {
        std::vector<DeviceRecord> found;
        // Growing a list of thousands by doubling moves every record again and again.
        if (many) found.reserve(static_cast<size_t>(db->execAndGet("SELECT count(*) FROM devices").getInt64()));
        const auto queryLease = cache().get(std::string(query) + where);
        SQLite::Statement& q = *queryLease;
        if (bind) bind(q);
        while (q.executeStep()) found.push_back(ReadDevice(q));
        if (!withHistory || found.empty()) return found;
        std::map<std::string, DeviceRecord*> byMac;
        for (DeviceRecord& d : found) byMac[d.last.mac] = &d;
        const auto historyLease = cache().get("SELECT mac, old_ip, new_ip, time FROM address_history ORDER BY rowid");
        SQLite::Statement& h = *historyLease;
        while (h.executeStep()) {
            const auto it = byMac.find(h.getColumn(0).getString());
            if (it == byMac.end()) continue;
            it->second->addressHistory.push_back(
                {h.getColumn(1).getString(), h.getColumn(2).getString(), h.getColumn(3).getInt64()});
        }
        return found;
    }

    std::optional<DeviceRecord> one(const std::string& mac, bool withHistory) {
        auto found = load(
            " WHERE d.mac = ?", [&](SQLite::Statement& q) { q.bind(1, mac); }, withHistory);
        if (found.empty()) return std::nullopt;
        return std::move(found.front());
    }
};

Inventory::Inventory(std::unique_ptr<State> state) : state_(std::move(state)) {}
Inventory::~Inventory() = default;

std::unique_ptr<Inventory> Inventory::Open(const std::string& path, const InventoryOptions& options,
                                           std::string* notice) {
    const fs::path folder = fs::path(path).parent_path();
    if (!folder.empty()) {
        std::error_code code;
        fs::create_directories(folder, code);
        if (code)
            throw InventoryError("inventory " + path + ": cannot create folder " + folder.string() + ": " +
                                 code.message());
    }
    Connection connection = OpenConnection(path, options, notice);
    auto state = std::make_unique<State>();
    state->path = path;
    state->options = options;
    state->db = std::move(connection.db);
    state->readOnly = connection.readOnly;
    state->identity = connection.identity;
    return std::unique_ptr<Inventory>(new Inventory(std::move(state)));
}

const std::string& Inventory::path() const { return state_->path; }

bool Inventory::readOnly() const { return state_->readOnly; }

TimeMs Inventory::now() const { return state_->options.clock ? state_->options.clock() : SystemTimeNow(); }

std::vector<EventRecord> Inventory::recordScan(const std::vector<SeenDevice>& seen, ScanCoverage coverage,
                                               Origin scanner) {
    return state_->guardWrite([&] {
        SQLite::Database& db = *state_->db;
        SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
        const std::vector<DeviceRecord> known = state_->load("", {}, false, kScanQuery, true);
        ScanPlan plan = PlanScan(known, seen, coverage, state_->options.offlineAfterScans, scanner, now());

        // A forgotten device that comes back keeps its number; an ignored insert would use one up.
        // Asking once for the forgotten MACs costs a first scan of thousands far less than a
        // lookup per new device.
        std::unordered_set<std::string> numbered;
        if (!plan.added.empty()) {
            SQLite::Statement forgotten(
                db, "SELECT mac FROM numbers n WHERE NOT EXISTS (SELECT 1 FROM devices d WHERE d.mac = n.mac)");
            while (forgotten.executeStep()) numbered.insert(forgotten.getColumn(0).getString());
        }
        SQLite::Statement number(db, "INSERT INTO numbers(mac) VALUES(?1)");
        SQLite::Statement insert(db,
                                 "INSERT INTO devices(mac, kind, name, group_id, device_id, ip, command_port, "
                                 "status_bytes, first_seen, last_seen, missed_scans, online) "
                                 "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
        // Most devices change only their presence from one scan to the next; those rows get the
        // short statements.
        SQLite::Statement update(db,
                                 "UPDATE devices SET kind = ?2, name = ?3, group_id = ?4, device_id = ?5, ip = ?6, "
                                 "command_port = ?7, status_bytes = ?8, first_seen = ?9, last_seen = ?10, "
                                 "missed_scans = ?11, online = ?12 WHERE mac = ?1");
        SQLite::Statement seenAgain(db,
                                    "UPDATE devices SET last_seen = ?2, missed_scans = 0, online = 1 WHERE mac = ?1");
        SQLite::Statement missed(db, "UPDATE devices SET missed_scans = ?2, online = ?3 WHERE mac = ?1");
        const auto write = [](SQLite::Statement& s, const DeviceRecord& d) {
            s.bind(1, d.last.mac);
            s.bind(2, std::string(DeviceKindName(d.last.kind)));
            s.bind(3, d.last.name);
            s.bind(4, d.last.groupId);
            s.bind(5, d.last.deviceId);
            s.bind(6, d.last.ip);
            s.bind(7, d.last.commandPort);
            s.bind(8, d.last.statusBytes);
            s.bind(9, static_cast<int64_t>(d.firstSeen));
            s.bind(10, static_cast<int64_t>(d.lastSeen));
            s.bind(11, d.missedScans);
            s.bind(12, d.online ? 1 : 0);
            s.exec();
            s.reset();
        };
        for (const DeviceRecord& d : plan.added) {
            if (!numbered.count(d.last.mac)) {
                number.bind(1, d.last.mac);
                number.exec();
                number.reset();
            }
            write(insert, d);
        }
        for (const DeviceChange& c : plan.changed) {
            const DeviceRecord& d = c.after;
            if (c.fieldsChanged) {
                write(update, d);
            } else if (d.missedScans == 0) {
                seenAgain.bind(1, d.last.mac);
                seenAgain.bind(2, static_cast<int64_t>(d.lastSeen));
                seenAgain.exec();
                seenAgain.reset();
            } else {
                missed.bind(1, d.last.mac);
                missed.bind(2, d.missedScans);
                missed.bind(3, d.online ? 1 : 0);
                missed.exec();
                missed.reset();
            }
            if (c.moved) AppendAddressChange(state_->cache(), db, d.last.mac, *c.moved);
        }
        EventWriter events(db);
        for (EventRecord& e : plan.events) events.write(e);
        transaction.commit();
        return plan.events;
    });
}

EventRecord Inventory::recordEvent(const std::string& mac, EventKind kind, std::string oldValue, std::string newValue,
                                   Origin origin) {
    EventRecord e;
    e.mac = mac;
    e.kind = kind;
    e.oldValue = std::move(oldValue);
    e.newValue = std::move(newValue);
    e.origin = origin;
    return recordEvents({std::move(e)}).front();
}

std::vector<EventRecord> Inventory::recordEvents(std::vector<EventRecord> events) {
    return state_->guardWrite([&] {
        SQLite::Database& db = *state_->db;
        SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
        EventWriter writer(db);
        const TimeMs time = now();
        for (EventRecord& e : events) {
            e.time = time;
            if (const auto before = state_->one(e.mac, false)) ApplyToDevice(state_->cache(), db, *before, e);
            writer.write(e);
        }
        transaction.commit();
        return std::move(events);
    });
}

bool Inventory::recordSettings(const std::string& mac, const std::string& settingsJson, const std::string& firmware,
                               const std::string& encoderFirmware) {
    return state_->guardWrite([&] {
        SQLite::Statement u(*state_->db,
                            "UPDATE devices SET settings = ?1, settings_time = ?2, "
                            "firmware = CASE WHEN ?3 = '' THEN firmware ELSE ?3 END, "
                            "encoder_firmware = CASE WHEN ?4 = '' THEN encoder_firmware ELSE ?4 END WHERE mac = ?5");
        u.bind(1, settingsJson);
        u.bind(2, static_cast<int64_t>(now()));
        u.bind(3, firmware);
        u.bind(4, encoderFirmware);
        u.bind(5, mac);
        return u.exec() > 0;
    });
}

bool Inventory::recordFirmware(const std::string& mac, const std::string& firmware,
                               const std::string& encoderFirmware) {
    return state_->guardWrite([&] {
        SQLite::Statement u(*state_->db,
                            "UPDATE devices SET firmware = CASE WHEN ?1 = '' THEN firmware ELSE ?1 END, "
                            "encoder_firmware = CASE WHEN ?2 = '' THEN encoder_firmware ELSE ?2 END WHERE mac = ?3");
        u.bind(1, firmware);
        u.bind(2, encoderFirmware);
        u.bind(3, mac);
        return u.exec() > 0;
    });
}

std::vector<DeviceRecord> Inventory::devices(const DeviceFilter& filter) {
    return state_->guard([&] {
        std::string where;
        const auto clause = [&](const char* condition) {
            where += (where.empty() ? " WHERE " : " AND ") + std::string(condition);
        };
        if (filter.kind) clause("d.kind = :kind");
        if (filter.online) clause("d.online = :online");
        return state_->load(
            where + " ORDER BY n.number",
            [&](SQLite::Statement& q) {
                if (filter.kind) q.bind(":kind", std::string(DeviceKindName(*filter.kind)));
                if (filter.online) q.bind(":online", *filter.online ? 1 : 0);
            },
            false, kDeviceQuery, true);
    });
}

std::optional<DeviceRecord> Inventory::device(const std::string& mac) {
    return state_->guard([&] {
        SQLite::Transaction snapshot(*state_->db);
        auto found = state_->one(mac, true);
        snapshot.commit();
        return found;
    });
}

std::optional<DeviceRecord> Inventory::deviceAt(const std::string& ip) {
    return state_->guard([&]() -> std::optional<DeviceRecord> {
        auto found = state_->load(
            " WHERE d.ip = ? ORDER BY d.last_seen DESC LIMIT 1", [&](SQLite::Statement& q) { q.bind(1, ip); }, false);
        if (found.empty()) return std::nullopt;
        return std::move(found.front());
    });
}

std::vector<EventRecord> Inventory::events(const EventFilter& filter, size_t newest) {
    return state_->guard([&] {
        std::string where;
        const auto clause = [&](const char* condition) {
            where += (where.empty() ? " WHERE " : " AND ") + std::string(condition);
        };
        if (filter.since) clause("time >= :since");
        if (filter.afterId) clause("id > :after");
        if (filter.mac) clause("mac = :mac");
        if (filter.kind) clause("kind = :kind");
        SQLite::Statement q(*state_->db, std::string(kEventQuery) + where +
                                             (newest ? " ORDER BY id DESC LIMIT :newest" : " ORDER BY id"));
        if (filter.since) q.bind(":since", static_cast<int64_t>(*filter.since));
        if (filter.afterId) q.bind(":after", *filter.afterId);
        if (filter.mac) q.bind(":mac", *filter.mac);
        if (filter.kind) q.bind(":kind", std::string(EventKindName(*filter.kind)));
        if (newest) q.bind(":newest", static_cast<int64_t>(std::min<size_t>(newest, INT64_MAX)));
        std::vector<EventRecord> found;
        while (q.executeStep()) found.push_back(ReadEvent(q));
        if (newest) std::reverse(found.begin(), found.end());
        return found;
    });
}

bool Inventory::forget(const std::string& mac) {
    return state_->guardWrite([&] {
        SQLite::Database& db = *state_->db;
        SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
        SQLite::Statement device(db, "DELETE FROM devices WHERE mac = ?");
        device.bind(1, mac);
        const bool known = device.exec() > 0;
        SQLite::Statement history(db, "DELETE FROM address_history WHERE mac = ?");
        history.bind(1, mac);
        history.exec();
        transaction.commit();
        return known;
    });
}

int64_t Inventory::pruneEventsBefore(TimeMs before) {
    const int64_t pruned = state_->guardWrite([&] {
        SQLite::Statement prune(*state_->db, "DELETE FROM events WHERE time < ?");
        prune.bind(1, static_cast<int64_t>(before));
        return static_cast<int64_t>(prune.exec());
    });
    if (pruned > 0) {
        // Giving the pages back needs a moment without readers; when another program holds the
        // file, the freed pages are reused by later events instead.
        try {
            state_->db->exec("VACUUM");
            state_->db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
        } catch (const SQLite::Exception&) {}
    }
    return pruned;
}

void Inventory::withDatabase(bool writes, const std::function<void(SQLite::Database&)>& body) {
    const auto run = [&] {
        body(*state_->db);
        return true;
    };
    if (writes)
        state_->guardWrite(run);
    else
        state_->guard(run);
}
