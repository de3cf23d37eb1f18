#include "jobs/net_update.h"

#include "base/services.h"
#include "commands/mac_commands.h"

namespace {
constexpr uint8_t kBroadcastTarget[4] = {255, 255, 255, 255};
// The device needs a moment after accepting a reboot before anything should be sent to it.
constexpr int kRebootWaitSteps = 4;
constexpr uint32_t kRebootWaitStepMs = 500;
}  // namespace

NetReadResult ReadNetSettings(const uint8_t mac[6], const NetSettings& previous) {
    NetReadResult result;
    result.settings = previous;
    result.ipOk = IptvRxGetIpAddress(kBroadcastTarget, result.settings.ipSetup.data(), mac) == 0;
    if (!result.ipOk) result.ipRefusal = IptvMacLastRefusal();
    result.dhcpOk = IptvRxGetDhcpMode(kBroadcastTarget, &result.settings.dhcpMode, mac) == 0;
    return result;
}

NetUpdateReport RunNetUpdate(const uint8_t mac[6], const NetSettings& old, const NetSettings& wanted,
                             const NetSleep& sleep) {
    NetUpdateReport report;
    const auto attempt = [&](const char* name, int result) {
        report.sent.emplace_back(name);
        if (result != 0) report.failed.push_back(std::string(name) + " failed");
        if (result != 0 && IptvMacLastUnanswered()) report.unanswered.emplace_back(name);
        return result == 0;
    };

    bool rebootDue = false;
    if (wanted.ipSetup != old.ipSetup) {
        IptvLog("ip change!!!\n");
        if (attempt("IptvRxSetIpAddress", IptvRxSetIpAddress(kBroadcastTarget, wanted.ipSetup.data(), mac)))
            rebootDue = true;
        else
            IptvLog("IptvRxSetIpAddress error\n");
    }
    const int wantedDhcp = wanted.dhcpMode == 1 ? 1 : 0;
    if (wantedDhcp != old.dhcpMode) {
        if (!attempt("IptvRxSetDhcpMode", IptvRxSetDhcpMode(kBroadcastTarget, wantedDhcp, mac)))
            IptvLog("IptvRxSetDhcpMode error\n");
    }
    if (rebootDue) {
        IptvLog("ready to reboot !!!!!!\n");
        if (attempt("IptvRxReboot", IptvRxReboot(kBroadcastTarget, mac))) {
            report.rebooted = true;
            for (int step = 0; step < kRebootWaitSteps; ++step) {
                if (sleep)
                    sleep(kRebootWaitStepMs);
                else
                    IptvSleep(kRebootWaitStepMs);
            }
        } else {
            IptvLog("reboot is failed\n");
        }
    }
    return report;
}
