#include "query_reader.h"

#include <malloc.h>

#include <utility>

namespace {
// Answers of this many lines (a site's device list) are worth giving back: this thread's heap would
// otherwise keep their memory for the next one.
constexpr size_t kTrimAfterLines = 256;
}  // namespace

QueryReader::QueryReader(const Settings& settings) : service_(settings, nullptr) {}

bool QueryReader::post(std::vector<std::string> words, std::function<void(const Answer&)> done) {
    if (!DeviceService::NeedsNoDevice(words)) return false;
    return thread_.post([this, words = std::move(words), done = std::move(done)](const std::stop_token& stop) {
        const Answer answer = service_.run(words, stop);
        done(answer);
        if (answer.lines.size() >= kTrimAfterLines) malloc_trim(0);
    });
}

bool QueryReader::postReplay(int64_t seq, std::function<void(const Replay&)> done) {
    return thread_.post([this, seq, done = std::move(done)](const std::stop_token&) {
        Replay replay;
        try {
            replay = service_.replay(seq, kReplayLimit);
        } catch (const InventoryError& e) {
            replay = {};
            replay.failed = std::string("inventory: ") + e.what();
        }
        done(replay);
    });
}
