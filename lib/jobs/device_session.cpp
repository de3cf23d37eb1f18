#include "jobs/device_session.h"

#include <cstring>

#include "base/settings.h"
#include "commands/device_table.h"
#include "net/platform.h"
#include "net/transport.h"
#include "protocol/record.h"

Ipv4Octets SubnetBroadcast(const Ipv4Octets& address, const Ipv4Octets& mask) {
    Ipv4Octets broadcast{};
    for (size_t k = 0; k < 4; ++k) broadcast[k] = static_cast<uint8_t>(address[k] | ~mask[k]);
    return broadcast;
}

SessionPlace ChooseSessionPlace(const SessionPlace& commandLine, const Settings& settings) {
    if (commandLine.localIp) return commandLine;
    return {settings.localIp, settings.localIp ? settings.mask : std::nullopt};
}

SessionStart StartDeviceSession(const Settings& settings, const SessionPlace& commandLine) {
    return StartDeviceSession(settings.cipherKey, settings.cipherIv, ChooseSessionPlace(commandLine, settings));
}

SessionStart StartDeviceSession(const std::string& cipherKey, const std::string& cipherIv, const SessionPlace& place) {
    SessionStart start;
    if (!IptvSetCipher(cipherKey, cipherIv)) {
        start.error = "configuration: " + ValidateCipherSettings(cipherKey, cipherIv);
        return start;
    }
    AdapterSelection& selection = start.selection;
    if (place.localIp) {
        const Ipv4Octets mask = place.mask.value_or(kDefaultSubnetMask);
        const Ipv4Octets broadcast = SubnetBroadcast(*place.localIp, mask);
        selection.accepted = true;
        std::memcpy(selection.mDeviceIp, place.localIp->data(), 4);
        std::memcpy(selection.mDeviceMaskIp, mask.data(), 4);
        std::memcpy(selection.mDeviceBroadcastIp, broadcast.data(), 4);
        IptvSetSubnetMask(selection.mDeviceMaskIp);
    } else {
        selection = IptvSelectAdapter(platform::ListAdapters());
    }
    IptvDeviceDbInit();
    const uint8_t none[4] = {};
    const bool named = selection.accepted && std::memcmp(selection.mDeviceIp, none, 4) != 0;
    if ((named ? IptvNetworkInit(selection.mDeviceIp) : IptvNetworkInitDefault()) != 0) {
        start.error = IptvNetworkStartError();
        return start;
    }
    IptvSetBroadcastIp(selection.mDeviceBroadcastIp);
    IptvDecoderInit(kDecoderStaleLimit);
    IptvClearDeviceTable(1);
    IptvClearDeviceTable(0);
    return start;
}

bool MoveDeviceSession(const Ipv4Octets& address, const Ipv4Octets& mask) {
    Ipv4Octets oldAddress{}, oldMask{};
    IptvGetLocalIp(oldAddress.data());
    IptvGetSubnetMask(oldMask.data());
    if (mask != oldMask || address != oldAddress) {
        IptvSetSubnetMask(mask.data());
        IptvSetBroadcastIp(SubnetBroadcast(address, mask).data());
    }
    bool started = true;
    // A start that failed is tried again even on the same address (the other program may have gone).
    if (address != oldAddress || !IptvNetworkStartError().empty()) {
        IptvNetworkDeinit();
        started = IptvNetworkInit(address.data()) == 0;
    }
    IptvDecoderInit(kDecoderStaleLimit);
    return started;
}

void StopDeviceSession() { IptvNetworkDeinit(); }
