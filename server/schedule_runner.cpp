#include "schedule_runner.h"

#include <limits>

#include "protocol/text_escape.h"
#include "server_log.h"

namespace {
// Wall-clock changes (a clock set by hand, a resumed machine) are noticed within this.
constexpr auto kLongestSleep = std::chrono::seconds(60);
// The schedule's recalls take turns with the sessions' commands as a queue of their own.
constexpr Worker::QueueId kScheduleQueue = std::numeric_limits<Worker::QueueId>::max();
}  // namespace

ScheduleRunner::ScheduleRunner(asio::io_context& io, Worker& worker, DeviceService& service, ScheduleClockFn clock)
    : io_(io), worker_(worker), service_(service), clock_(std::move(clock)), timer_(io) {}

void ScheduleRunner::start() { stopped_ = false; }

void ScheduleRunner::scanned() {
    asio::post(io_, [this] {
        if (stopped_ || std::exchange(started_, true)) return;
        check();
    });
}

void ScheduleRunner::stop() {
    stopped_ = true;
    timer_.cancel();
}

void ScheduleRunner::recheck() {
    asio::post(io_, [this] {
        if (stopped_ || !started_) return;
        timer_.cancel();
        check();
    });
}

void ScheduleRunner::check() {
    if (stopped_) return;
    if (checking_) {
        again_ = true;
        return;
    }
    checking_ = true;
    const bool posted = worker_.post([this](const std::stop_token&) {
        DeviceService::ScheduleRound round;
        try {
            round = service_.scheduleRound();
        } catch (const InventoryError&) {
            // The next round tries again; the inventory tells its own trouble.
        }
        for (const DeviceService::ScheduledRun& run : round.runs) {
            const bool queued = worker_.postSteps(
                kScheduleQueue,
                [this, step = service_.scheduleRun(run)](const std::stop_token& stop) {
                    const bool done = step(stop).has_value();
                    service_.pollEvents();
                    return done;
                },
                true);
            // Recorded as handled already: a full queue or a stop loses this run, which is said.
            if (!queued)
                ServerLog("schedule " + QuotedLineText(run.name) + ": not run (the server is busy or stopping)");
        }
        asio::post(io_, [this, wake = round.nextWake] {
            checking_ = false;
            if (std::exchange(again_, false)) return check();
            arm(wake);
        });
    });
    if (!posted) {
        checking_ = false;
        arm(std::nullopt);
    }
}

void ScheduleRunner::arm(std::optional<std::chrono::sys_seconds> wake) {
    if (stopped_) return;
    auto sleep = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kLongestSleep);
    if (wake) sleep = std::clamp<std::chrono::steady_clock::duration>(*wake - clock_(), {}, sleep);
    timer_.expires_after(sleep);
    timer_.async_wait([this](asio::error_code ec) {
        if (!ec) check();
    });
}
