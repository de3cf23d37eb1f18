// A device's name, group id and device id by its MAC address, sent without a scan (the MAC-addressed
// commands reach it wherever it is): `corvane set`. The rules are the ones every front end applies:
// the one name rule, the group id rule for a transmitter. Qt-free; callers run it off their UI thread.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "actions/device_outcome.h"
#include "jobs/group_check.h"
#include "jobs/routing_update.h"  // RoutingCommand, RoutingSender

struct DeviceFields {
    std::optional<std::string> name;  // checked by the one name rule
    std::optional<uint16_t> groupId;
    std::optional<uint8_t> deviceId;  // one byte on the wire
};

struct DeviceFieldsRequest {
    bool isTx = false;  // the command family, and whether the group id rule applies
    MacBytes mac{};
    DeviceFields fields;
    std::vector<KnownTransmitter> knownTransmitters;  // the rule applies also when mac is one of them
    GroupSharing sharing = GroupSharing::Refused;
    ReceiverLockCheck receiverLocked;  // a receiver's group id (its route) is refused while locked
};

struct DeviceFieldsResult {
    std::string refusal;                        // a rule refused a field ("name: ..."); nothing sent
    std::vector<RoutingCommandResult> results;  // name, group id, device id, in that order; every one tried
    bool groupRule = false;                     // refusal is the group id rule's (force allows it)
    bool locked = false;                        // refusal is a receiver's lock
    bool allTaken() const;
};

DeviceFieldsResult SetDeviceFields(const DeviceFieldsRequest& request, const RoutingSender& sender = {});
