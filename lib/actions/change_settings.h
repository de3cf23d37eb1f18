// Changing a device's settings by its IPv4 address: read what it has, check every rule with the other
// devices known, write what differs in the setup page's order, stopping at the first refusal.
// `corvane tx|rx IP set` and the control server's `config set` call this; neither keeps a copy.
// Qt-free; callers run it off their UI thread or network loop.
#pragma once
#include <stop_token>
#include <string>
#include <vector>

#include "jobs/routing_update.h"  // ReceiverLockCheck
#include "jobs/settings_check.h"  // KnownAddress, KnownTransmitter, GroupSharing, setting table

enum class SettingsChangeStatus {
    Written,   // every differing value was sent and taken (perhaps none differed)
    Rule,      // a rule refused the change; why names the field; nothing sent
    Locked,    // a receiver's lock keeps its group id (its route); why names the owner; nothing sent
    Unread,    // a value to change could not be read first; nothing sent
    NoAnswer,  // the device answered no read at all; nothing sent
    Refused,   // the device refused a command; the writes before it stay
    Stopped,   // the caller asked to stop before anything was written
};

struct SettingsChangeResult {
    SettingsChangeStatus status = SettingsChangeStatus::NoAnswer;
    std::string why;                 // Rule: "group: 2 is also ..."; Unread: the setting's key
    DeviceSettingsRecord have;       // what the device had
    SettingsWriteReport report;      // what was sent
    std::vector<SettingEdit> edits;  // what the device took, for the event log
    bool groupRule() const { return status == SettingsChangeStatus::Rule && why.starts_with("group:"); }
};

struct SettingsChangeRequest {
    DirectFamily family = DirectFamily::Tx;
    std::vector<SettingChange> changes;        // each value checked on its own (ParseSettingValue)
    std::vector<KnownAddress> knownAddresses;  // every other device known: scan and inventory
    std::vector<KnownTransmitter> knownTransmitters;
    GroupSharing sharing = GroupSharing::Refused;
    ReceiverLockCheck receiverLocked;  // a receiver's new group id (its route) is refused while locked
};

SettingsChangeResult ChangeDeviceSettings(const uint8_t target[4], const SettingsChangeRequest& request,
                                          const std::stop_token& stop = {});
