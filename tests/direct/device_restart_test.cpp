// Reboot and factory reset as one procedure: the command, the countdown through the injected pause,
// the wait for the link, and where a stop request or a silent device ends it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_exchange.h"
#include "jobs/device_restart.h"

namespace {

constexpr uint8_t kTarget[4] = {127, 0, 0, 10};
constexpr int32_t kReboot = 240;
constexpr int32_t kFactoryReset = 35;
constexpr int32_t kLanStatus = 13;

struct Case {
    const char* name;
    DirectFamily family;
    RestartKind kind;
    bool answers;                  // the device answers the command
    std::vector<int> lanStatuses;  // the link reads' answers in turn, then 1
    int countdownFrom;
    bool waitForLink;
    int pausesAllowed;  // the pause that would be the next one reports a stop
    // Expected:
    std::vector<int32_t> codes;
    std::vector<int> steps;
    int pauses;
    bool accepted;
    bool stopped;
    bool ended;  // countdownEnded ran
};

// clang-format off
const Case kCases[] = {
    // name                                  family            kind                       answers lan      from wait allow
    {"reboot alone",                         DirectFamily::Rx, RestartKind::Reboot,       true,  {},           -1, false, 99,
     {kReboot}, {}, 0, true, false, false},
    {"reboot counts down",                   DirectFamily::Tx, RestartKind::Reboot,       true,  {},            2, false, 99,
     {kReboot}, {2, 1, 0}, 3, true, false, true},
    {"unanswered reboot still counts down",  DirectFamily::Rx, RestartKind::Reboot,       false, {},            1, false, 99,
     {kReboot}, {1, 0}, 2, false, false, true},
    {"factory reset waits for the link",     DirectFamily::Rx, RestartKind::FactoryReset, true,  {0, 2},        1, true,  99,
     {kFactoryReset, kLanStatus, kLanStatus, kLanStatus}, {1, 0}, 4, true, false, true},
    {"stop during the countdown",            DirectFamily::Tx, RestartKind::FactoryReset, true,  {},            3, true,   2,
     {kFactoryReset}, {3, 2, 1}, 3, true, true, false},
    {"stop while the link stays down",       DirectFamily::Tx, RestartKind::FactoryReset, true,  {0, 0, 0, 0},  0, true,   3,
     {kFactoryReset, kLanStatus, kLanStatus, kLanStatus}, {0}, 4, true, true, true},
};
// clang-format on

TEST(DeviceRestart, CommandCountdownAndLinkWait) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        size_t lanReads = 0;
        FakeExchange exchange([&](const SeenRequest& request) -> std::optional<Bytes> {
            if (request.family != c.family) return std::nullopt;
            if (request.code == kLanStatus) {
                const int status = lanReads < c.lanStatuses.size() ? c.lanStatuses[lanReads] : 1;
                ++lanReads;
                return Bytes{0, static_cast<uint8_t>(status)};
            }
            if (!c.answers) return std::nullopt;
            return Bytes{0};
        });
        std::vector<int> steps;
        int pauses = 0;
        bool ended = false;
        RestartOptions options;
        options.countdownFrom = c.countdownFrom;
        options.countdownStep = [&](int n) { steps.push_back(n); };
        options.countdownEnded = [&] { ended = true; };
        options.waitForLink = c.waitForLink;
        options.pause = [&](std::chrono::milliseconds pause, const std::stop_token&) {
            EXPECT_EQ(pause, kRestartStep);
            return ++pauses <= c.pausesAllowed;
        };
        const RestartReport report = RunRestart(c.family, c.kind, kTarget, options);
        std::vector<int32_t> codes;
        for (const SeenRequest& request : exchange.requests()) codes.push_back(request.code);
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(pauses, c.pauses);
        EXPECT_EQ(report.accepted, c.accepted);
        EXPECT_EQ(report.stopped, c.stopped);
        EXPECT_EQ(ended, c.ended);
    }
}

}  // namespace
