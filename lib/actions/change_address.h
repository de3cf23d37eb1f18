// A device's address block and DHCP mode by its MAC address: the IP setup dialog's "Update" and
// `corvane net`. The one address rule is checked here whatever the caller checked before (a
// dialog flags the field first); what the device took is written into the device tables, so the lists
// and later commands find it at its new address. Qt-free; callers run it off their UI thread.
#pragma once
#include <optional>
#include <vector>

#include "actions/device_outcome.h"
#include "jobs/address_check.h"
#include "jobs/net_update.h"

struct AddressChangeResult {
    std::optional<IpSetupProblem> refusal;  // a rule refused the block; nothing sent
    NetUpdateReport report;
    bool addressTaken = false;  // the device accepted the new block
    bool dhcpTaken = false;
};

// old: what the device was read to hold (one changed field writes the whole block).
AddressChangeResult ChangeDeviceAddress(const MacBytes& mac, const NetSettings& old, const NetSettings& wanted,
                                        const std::vector<KnownAddress>& known, const NetSleep& sleep = {});
