#include "actions/set_device_fields.h"

#include <algorithm>

#include "protocol/text_escape.h"
#include "protocol/text_fields.h"

bool DeviceFieldsResult::allTaken() const {
    return refusal.empty() && std::all_of(results.begin(), results.end(), [](const auto& r) { return r.ok; });
}

DeviceFieldsResult SetDeviceFields(const DeviceFieldsRequest& request, const RoutingSender& sender) {
    DeviceFieldsResult result;
    std::vector<RoutingCommand> commands;
    RoutingCommand c;
    c.isTx = request.isTx;
    c.mac = request.mac;
    if (request.fields.name) {
        std::string problem;
        if (!ParseDeviceName(*request.fields.name, &problem)) {
            result.refusal = "name: " + problem;
            return result;
        }
        c.field = RoutingField::Name;
        c.name = NameFieldFromText(*request.fields.name);
        commands.push_back(c);
    }
    if (request.fields.groupId) {
        const auto& known = request.knownTransmitters;
        const bool knownTx =
            std::any_of(known.begin(), known.end(), [&](const auto& t) { return t.mac == request.mac; });
        if (request.isTx || knownTx) {
            if (auto problem = CheckGroupIdChange({request.mac, *request.fields.groupId}, known, request.sharing)) {
                result.refusal = std::move(*problem);
                result.groupRule = true;
                return result;
            }
        } else if (auto why = request.receiverLocked ? request.receiverLocked(request.mac) : std::nullopt) {
            result.refusal = "group: " + MacText(request.mac.data()) + " is " + *why;
            result.locked = true;
            return result;
        }
        c.field = RoutingField::GroupId;
        c.value = *request.fields.groupId;
        commands.push_back(c);
    }
    if (request.fields.deviceId) {
        c.field = RoutingField::DeviceId;
        c.value = *request.fields.deviceId;
        commands.push_back(c);
    }
    for (const RoutingCommand& command : commands)
        result.results.push_back({command, (sender ? sender(command) : SendRoutingCommand(command)) == 0});
    return result;
}
