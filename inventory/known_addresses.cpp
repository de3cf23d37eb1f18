#include "known_addresses.h"

#include "jobs/ip_rules.h"
#include "protocol/text_escape.h"
#include "protocol/text_fields.h"

namespace {

std::string LabelOf(const DeviceRecord& d) {
    return (d.last.name.empty() ? std::string() : TerminalText(d.last.name) + " ") + "(" + d.last.mac + ")";
}

}  // namespace

std::vector<KnownAddress> KnownAddressesOf(const std::vector<DeviceRecord>& devices) {
    std::vector<KnownAddress> known;
    known.reserve(devices.size());
    for (const DeviceRecord& d : devices) {
        const auto address = ParseDottedQuad(d.last.ip);
        const auto mac = ParseMacText(d.last.mac);
        if (!address || !mac) continue;
        known.push_back({*mac, *address, LabelOf(d)});
    }
    return known;
}

std::vector<KnownTransmitter> KnownTransmittersOf(const std::vector<DeviceRecord>& devices) {
    std::vector<KnownTransmitter> known;
    for (const DeviceRecord& d : devices) {
        const auto mac = ParseMacText(d.last.mac);
        if (d.last.kind != DeviceKind::Tx || !mac || d.last.groupId < 0 || d.last.groupId > 0xFFFF) continue;
        known.push_back({*mac, static_cast<uint16_t>(d.last.groupId), LabelOf(d)});
    }
    return known;
}
