#include "jobs/address_change.h"

#include <cstring>

#include "commands/device_table.h"
#include "jobs/routing_update.h"

bool IptvNoteDeviceChange(const uint8_t mac[6], const std::function<void(DeviceInfo&)>& change) {
    bool found = false;
    for (int isTx : {1, 0}) {
        const std::vector<DeviceInfo> table = CopyDeviceTable(isTx != 0);
        for (size_t i = 0; i < table.size(); ++i) {
            if (std::memcmp(table[i].macAddress, mac, sizeof table[i].macAddress) != 0) continue;
            DeviceInfo changed = table[i];
            change(changed);
            IptvUpdateDeviceInfo(isTx, static_cast<int>(i), &changed);
            found = true;
        }
    }
    return found;
}

bool IptvNoteAddressChange(const uint8_t mac[6], const uint8_t address[4]) {
    return IptvNoteDeviceChange(
        mac, [address](DeviceInfo& entry) { std::memcpy(entry.ipAddress, address, sizeof entry.ipAddress); });
}
