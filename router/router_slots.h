// The router's numbering: each transmitter an input, each receiver an output, by MAC. A slot once
// given is never moved or reused, so a panel's buttons stay on their devices; a device that leaves
// keeps its slot, shown as absent, and new devices take new slots at the end, oldest first.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "router_protocol.h"

struct RouterSlots {
    std::vector<std::string> inputs;   // MAC per input index
    std::vector<std::string> outputs;  // MAC per output index
};

// A device as the router shows it. sourceMac: for a receiver, the transmitter its group shows as
// its source (the one rule every front end uses), none when no transmitter has it.
struct RouterDevice {
    std::string mac;
    bool isTx = false;
    int64_t number = 0;  // the inventory's stable number: the order new devices take slots in
    std::string name;
    bool online = true;
    std::optional<std::string> sourceMac;
};

// Gives the devices without a slot one at the end; true when any was added.
bool AssignRouterSlots(RouterSlots& slots, const std::vector<RouterDevice>& devices);

// Slot index of a MAC, nullopt when it has none.
std::optional<int> InputSlot(const RouterSlots& slots, const std::string& mac);
std::optional<int> OutputSlot(const RouterSlots& slots, const std::string& mac);

// Labels, routes and locks of every slot; lockOwners per output (client ids, 0 none), padded.
RouterSnapshot RouterSnapshotOf(const RouterSlots& slots, const std::vector<RouterDevice>& devices,
                                std::vector<uint64_t> lockOwners);
