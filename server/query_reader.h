// The commands that need no device, on a thread of their own with an inventory connection of their
// own: SQLite (WAL) lets it read while the device worker writes, so these answers never wait for a
// device exchange, a scan or another session's salvo.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "device_service.h"
#include "worker.h"

// A replay longer than this is refused: the client reads `status` and starts afresh.
constexpr size_t kReplayLimit = 1000;

class QueryReader {
public:
    // Throws InventoryError when the inventory cannot be opened.
    explicit QueryReader(const Settings& settings);

    // Thread-safe; `done` runs on the reader's thread. False when its queue is full.
    bool post(std::vector<std::string> words, std::function<void(const Answer&)> done);
    bool postReplay(int64_t seq, std::function<void(const Replay&)> done);

private:
    DeviceService service_;  // reads only
    Worker thread_;          // last: stopped before the connection goes
};
