#include "jobs/device_restart.h"

#include "base/services.h"
#include "commands/rx_direct.h"
#include "commands/tx_direct.h"

namespace {

int Send(DirectFamily family, RestartKind kind, const uint8_t target[4]) {
    const bool tx = family == DirectFamily::Tx;
    if (kind == RestartKind::Reboot) return tx ? IptvTxDirectReboot(target) : IptvRxDirectReboot(target);
    return tx ? IptvTxDirectFactoryReset(target) : IptvRxDirectFactoryReset(target);
}

bool LinkUp(DirectFamily family, const uint8_t target[4]) {
    int status = 0;
    const int result = family == DirectFamily::Tx ? IptvTxDirectGetLanStatus(target, &status)
                                                  : IptvRxDirectGetLanStatus(target, &status);
    return result == 0 && status == 1;
}

}  // namespace

RestartReport RunRestart(DirectFamily family, RestartKind kind, const uint8_t target[4], const RestartOptions& options,
                         const std::stop_token& stop) {
    RestartReport report;
    report.accepted = Send(family, kind, target) == 0;
    // The device may have restarted without its answer arriving: the countdown runs all the same.
    if (!report.accepted) IptvLog(kind == RestartKind::Reboot ? "reboot is failed\n" : "factory reset is failed\n");
    for (int n = options.countdownFrom; n >= 0; --n) {
        if (options.countdownStep) options.countdownStep(n);
        if (!options.pause(kRestartStep, stop)) {
            report.stopped = true;
            return report;
        }
    }
    if (options.countdownFrom >= 0 && options.countdownEnded) options.countdownEnded();
    while (options.waitForLink && !LinkUp(family, target)) {
        if (!options.pause(kRestartStep, stop)) {
            report.stopped = true;
            return report;
        }
    }
    return report;
}
