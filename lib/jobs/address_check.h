// The one check of a device's new address block, whichever front end asks (the IP setup dialog, the
// setup pages, `corvane net`, `corvane tx|rx set`, the control server's `config set`): the block's
// own rules (CheckIpSetup), and an address no other known device holds and that is not this PC's.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "jobs/ip_rules.h"

struct KnownAddress {
    std::array<uint8_t, 6> mac{};
    Ipv4Octets address{};
    std::string label;  // how a message names the device: "Lobby (02C0A5200004)"
};

// The devices of the last scan's tables, labelled by label (default: "Name (MAC)").
using DeviceLabelFn = std::function<std::string(const DeviceInfo&)>;
std::vector<KnownAddress> KnownAddressesInTables(const DeviceLabelFn& label = {});

// have and wanted: address, mask, gateway (12 bytes). Nothing to say when the block does not
// change; the problem names the field that breaks a rule.
std::optional<IpSetupProblem> CheckAddressBlockChange(const std::array<uint8_t, 12>& have,
                                                      const std::array<uint8_t, 12>& wanted, const uint8_t mac[6],
                                                      const std::vector<KnownAddress>& known);
