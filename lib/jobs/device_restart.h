// Reboot and factory reset of one device by its IPv4 address: the command, a countdown over the
// seconds the device needs to restart and, after a factory reset, a wait until it reports its link
// again. Reading its settings afterwards is the caller's next step. The setup pages run all of it,
// the command line and the control server only the command.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>

#include "commands/direct_command.h"

enum class RestartKind { Reboot, FactoryReset };

// One pause of the countdown or of the link poll; false when a stop request ended it.
using RestartPause = std::function<bool(std::chrono::milliseconds, const std::stop_token&)>;

struct RestartOptions {
    // Steps countdownFrom down to 0, each followed by one pause; below 0: no countdown.
    int countdownFrom = -1;
    std::function<void(int)> countdownStep;  // before each step's pause
    std::function<void()> countdownEnded;    // after the last pause
    // Then reads the link status once a pause until it is 1. Only a stop request ends this wait:
    // whether a device that does not come back is given up is the user's call.
    bool waitForLink = false;
    RestartPause pause;  // required with a countdown or waitForLink
};

struct RestartReport {
    bool accepted = false;  // the device answered the command
    bool stopped = false;   // a stop request ended the countdown or the wait
};

inline constexpr std::chrono::milliseconds kRestartStep{1000};

RestartReport RunRestart(DirectFamily family, RestartKind kind, const uint8_t target[4],
                         const RestartOptions& options = {}, const std::stop_token& stop = {});
