#include "replacement.h"

#include "protocol/text_fields.h"

BackupDevice BackupDeviceOf(const DeviceRecord& record) {
    BackupDevice d;
    d.kind = record.last.kind == DeviceKind::Tx ? DirectFamily::Tx : DirectFamily::Rx;
    d.mac = record.last.mac;
    d.name = record.last.name;
    d.groupId = record.last.groupId;
    d.deviceId = record.last.deviceId;
    d.ip = record.last.ip;
    const auto settings = nlohmann::ordered_json::parse(record.settings, nullptr, false);
    if (settings.is_object())
        d.settings = settings;
    else
        d.readFailed = "the inventory holds no settings read of " + d.mac;
    return d;
}

std::string ReplacementRefusal(const BackupDevice& old, const DeviceInfo* oldNow, const DeviceInfo* newNow,
                               const std::string& newMac, bool force) {
    if (oldNow && !force)
        return old.mac + " is still online at " + Ipv4Text(oldNow->ipAddress) +
               ": two units would have one identity (disconnect it, or force the replacement)";
    if (!newNow) return newMac + " was not found by the scan";
    const bool newIsTx = newNow->deviceType == kDeviceTypeTx;
    if (newIsTx != (old.kind == DirectFamily::Tx))
        return newMac + " is a " + (newIsTx ? "transmitter" : "receiver") + ", " + old.mac + " was a " +
               (newIsTx ? "receiver" : "transmitter");
    return {};
}
