#include "jobs/address_check.h"

#include <algorithm>
#include <cstring>

#include "commands/device_table.h"
#include "jobs/routing_update.h"
#include "net/transport.h"
#include "protocol/text_escape.h"
#include "protocol/text_fields.h"

std::vector<KnownAddress> KnownAddressesInTables(const DeviceLabelFn& label) {
    std::vector<KnownAddress> known;
    for (const bool isTx : {true, false}) {
        for (const DeviceInfo& entry : CopyDeviceTable(isTx)) {
            KnownAddress k;
            std::memcpy(k.mac.data(), entry.macAddress, k.mac.size());
            std::memcpy(k.address.data(), entry.ipAddress, k.address.size());
            const std::string name = NameFieldText(entry.name, sizeof entry.name);
            k.label = label ? label(entry)
                            : (name.empty() ? std::string() : TerminalText(name) + " ") + "(" +
                                  MacText(entry.macAddress) + ")";
            known.push_back(std::move(k));
        }
    }
    return known;
}

std::optional<IpSetupProblem> CheckAddressBlockChange(const std::array<uint8_t, 12>& have,
                                                      const std::array<uint8_t, 12>& wanted, const uint8_t mac[6],
                                                      const std::vector<KnownAddress>& known) {
    if (wanted == have) return std::nullopt;
    Ipv4Octets address, mask, gateway;
    std::copy_n(wanted.begin(), 4, address.begin());
    std::copy_n(wanted.begin() + 4, 4, mask.begin());
    std::copy_n(wanted.begin() + 8, 4, gateway.begin());
    if (auto problem = CheckIpSetup(address, mask, gateway)) return problem;
    if (std::equal(address.begin(), address.end(), have.begin())) return std::nullopt;
    for (const KnownAddress& other : known) {
        if (other.address != address || std::memcmp(other.mac.data(), mac, other.mac.size()) == 0) continue;
        return IpSetupProblem{IpField::Address, Ipv4Text(address.data()) + " is already the address of " + other.label};
    }
    Ipv4Octets pc{};
    IptvGetLocalIp(pc.data());
    if (address == pc) return IpSetupProblem{IpField::Address, Ipv4Text(address.data()) + " is this PC's own address"};
    return std::nullopt;
}
