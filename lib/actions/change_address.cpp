#include "actions/change_address.h"

#include <algorithm>

#include "jobs/address_change.h"

namespace {

bool Accepted(const NetUpdateReport& report, const std::string& command) {
    return std::find(report.sent.begin(), report.sent.end(), command) != report.sent.end() &&
           std::find(report.failed.begin(), report.failed.end(), command + " failed") == report.failed.end();
}

}  // namespace

AddressChangeResult ChangeDeviceAddress(const MacBytes& mac, const NetSettings& old, const NetSettings& wanted,
                                        const std::vector<KnownAddress>& known, const NetSleep& sleep) {
    AddressChangeResult result;
    result.refusal = CheckAddressBlockChange(old.ipSetup, wanted.ipSetup, mac.data(), known);
    if (result.refusal) return result;
    result.report = RunNetUpdate(mac.data(), old, wanted, sleep);
    result.addressTaken = Accepted(result.report, "IptvRxSetIpAddress");
    result.dhcpTaken = Accepted(result.report, "IptvRxSetDhcpMode");
    if (result.addressTaken) IptvNoteAddressChange(mac.data(), wanted.ipSetup.data());
    return result;
}
