// The one rule for a transmitter's group id, whichever front end changes it (`corvane set --group`,
// `corvane tx … set group=`, the control server's `config set`, a spreadsheet import): a receiver
// shows the transmitter of its group, so no two transmitters share one unless the caller forces it.
// The id itself is 16 bits on the wire; its text is read at the edge (ParseDecimal, the settings table).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jobs/address_check.h"  // DeviceLabelFn

struct KnownTransmitter {
    std::array<uint8_t, 6> mac{};
    uint16_t groupId = 0;
    std::string label;  // how a message names it: "Stage (02C0A5100002)"
};

// The transmitters of a table copy (receivers are skipped), labelled by label (default: "Name (MAC)").
std::vector<KnownTransmitter> KnownTransmittersIn(const std::vector<DeviceInfo>& table,
                                                  const DeviceLabelFn& label = {});
// Those of the last scan's table.
std::vector<KnownTransmitter> KnownTransmittersInTables(const DeviceLabelFn& label = {});

enum class GroupSharing {
    Refused,  // a group another transmitter has is refused
    Forced,   // the caller asked for it: two transmitters may share one
};

struct GroupIdChange {
    std::array<uint8_t, 6> mac{};  // a transmitter's
    uint16_t groupId = 0;
};

struct GroupIdProblem {
    size_t change = 0;    // index into the changes
    std::string message;  // "group: 7 is also the group of transmitter Stage (02C0A5100002); ..."
};

// Changes made together (an import's rows): each is checked against the transmitters as they would
// be after all of them, so two changes that swap groups pass and two that give one group to two
// transmitters are both refused. known may list a MAC twice (tables, then the inventory): its first
// entry counts. A change to the group a transmitter already has is no change and passes.
std::vector<GroupIdProblem> CheckGroupIdChanges(const std::vector<GroupIdChange>& changes,
                                                const std::vector<KnownTransmitter>& known, GroupSharing sharing);
// One transmitter's change: the problem's message, or nullopt.
std::optional<std::string> CheckGroupIdChange(const GroupIdChange& change, const std::vector<KnownTransmitter>& known,
                                              GroupSharing sharing);
