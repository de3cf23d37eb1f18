// The fleet inventory: one SQLite file that the window, the command line and the control server
// share (WAL, busy timeout). One Inventory is one connection: use it from one thread at a time.
// Every call throws InventoryError with a one-line reason when the file cannot be read or written;
// nothing is then recorded.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "inventory_types.h"
#include "presence.h"

namespace SQLite {
class Database;
}

struct InventoryError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct InventoryOptions {
    int offlineAfterScans = 2;
    int busyTimeoutMs = 5000;       // how long a writer waits for another one
    std::function<TimeMs()> clock;  // empty: the system clock
};

struct DeviceFilter {
    std::optional<DeviceKind> kind;
    std::optional<bool> online;
};

struct EventFilter {
    std::optional<TimeMs> since;  // at or after
    std::optional<std::string> mac;
    std::optional<EventKind> kind;
    std::optional<int64_t> afterId = std::nullopt;  // ids above it: the log's order, whatever the clocks did
};

class Inventory {
public:
    // Opens or creates the file (and its folder) and brings its tables up to date. A file that is
    // not a database is moved aside and a new one started; *notice then says where it went. A file
    // of a newer schema or of another program is refused and left alone. A file this user may not
    // write is opened read-only: the lists work, every recording call throws "recording is off".
    // Damage that only a later statement meets is checked (quick_check); when confirmed, that call
    // throws naming where the file went, and later calls use a new file.
    static std::unique_ptr<Inventory> Open(const std::string& path, const InventoryOptions& options = {},
                                           std::string* notice = nullptr);
    ~Inventory();
    Inventory(const Inventory&) = delete;
    Inventory& operator=(const Inventory&) = delete;

    const std::string& path() const;
    bool readOnly() const;

    // One transaction: what the scan saw, presence, and the events it implies. Returns the events.
    std::vector<EventRecord> recordScan(const std::vector<SeenDevice>& seen, ScanCoverage coverage, Origin scanner);
    // A change a Corvane program made. Renamed, routed, device-id-changed and address-changed also
    // update the device's record, so the next scan does not report them again as made by someone
    // else; an empty oldValue is filled from the record. Unknown MACs still get the event.
    EventRecord recordEvent(const std::string& mac, EventKind kind, std::string oldValue, std::string newValue,
                            Origin origin);
    // Several at once, in one transaction (an Update's commands); times and ids are filled in.
    std::vector<EventRecord> recordEvents(std::vector<EventRecord> events);
    // The last settings read (a JSON object text) and the firmware versions among them; an empty
    // version leaves the stored one. False when the MAC is not in the inventory.
    bool recordSettings(const std::string& mac, const std::string& settingsJson, const std::string& firmware,
                        const std::string& encoderFirmware);
    bool recordFirmware(const std::string& mac, const std::string& firmware, const std::string& encoderFirmware);

    // By number, without address histories (device() has them).
    std::vector<DeviceRecord> devices(const DeviceFilter& filter = {});
    std::optional<DeviceRecord> device(const std::string& mac);
    // The device last seen at this address (the newest if several claimed it).
    std::optional<DeviceRecord> deviceAt(const std::string& ip);
    // Oldest first; newest > 0: only the newest that many (a panel of the latest, without reading
    // the whole log).
    std::vector<EventRecord> events(const EventFilter& filter = {}, size_t newest = 0);

    // Removes the device's record and address history; its number stays reserved and its events
    // stay in the log. False when the MAC was not in the inventory.
    bool forget(const std::string& mac);
    // Deletes events older than `before` and gives the space back; returns how many went.
    int64_t pruneEventsBefore(TimeMs before);

    TimeMs now() const;

    // For the stores that keep tables of their own in this file (schedules, router slots): the body
    // runs on this connection under the same error handling; a body that writes is refused on a
    // read-only file.
    void withDatabase(bool writes, const std::function<void(SQLite::Database&)>& body);

private:
    struct State;
    explicit Inventory(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};
