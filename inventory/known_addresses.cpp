#include "known_addresses.h"

#include "jobs/ip_rules.h"
#include "protocol/text_escape.h"
#include "protocol/text_fields.h"

std::vector<KnownAddress> KnownAddressesOf(const std::vector<DeviceRecord>& devices) {
    std::vector<KnownAddress> known;
    known.reserve(devices.size());
    for (const DeviceRecord& d : devices) {
        const auto address = ParseDottedQuad(d.last.ip);
        const auto mac = ParseMacText(d.last.mac);
        if (!address || !mac) continue;
        known.push_back(
            {*mac, *address,
             (d.last.name.empty() ? std::string() : TerminalText(d.last.name) + " ") + "(" + d.last.mac + ")"});
    }
    return known;
}
