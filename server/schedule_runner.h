// Runs the schedule entries: a timer on the network loop wakes when the next run is due (and at
// least once a minute, so a clock set forward or back is seen), and hands the check and the recalls
// to the device worker. At start-up a run due within the grace runs once; older ones are missed.
#pragma once
#include "net_asio.h"

#include "device_service.h"
#include "worker.h"

class ScheduleRunner {
public:
    // The service holds the setup (its clock included).
    ScheduleRunner(asio::io_context& io, Worker& worker, DeviceService& service, ScheduleClockFn clock);
    // Checks once the first scan has ended (scanned), so that a run due at start-up finds the
    // devices, then keeps watching.
    void start();
    // Thread-safe: a scan ran to its end.
    void scanned();
    void stop();
    // Thread-safe: look again now (an entry was added or enabled).
    void recheck();

private:
    void check();
    void arm(std::optional<std::chrono::sys_seconds> wake);

    asio::io_context& io_;
    Worker& worker_;
    DeviceService& service_;
    ScheduleClockFn clock_;
    asio::steady_timer timer_;
    bool checking_ = false;  // a round is on the worker
    bool again_ = false;     // asked to look again while it was
    bool stopped_ = true;
    bool started_ = false;  // the first scan has ended
};
