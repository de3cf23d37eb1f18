// The text protocol video routers speak on TCP port 9990, as panels and show-control software
// expect it: what a client's block asks for, and the blocks the router sends. Transmitters are the
// inputs, receivers the outputs; indexes are the router's stable numbering, chosen by the caller.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "router_blocks.h"

constexpr const char* kRouterProtocolVersion = "2.8";

enum class RouterBlockKind { Ping, Routing, InputLabels, OutputLabels, Locks, Device, Configuration, Unknown };

// A lock request's letter: O take it, U release one's own, F release whoever holds it.
enum class LockRequest { Own, Unlock, Force };

struct RouterRequest {
    RouterBlockKind kind = RouterBlockKind::Unknown;
    bool query = false;                               // a header alone: the client asks for the block's current lines
    std::vector<std::pair<int, int>> routes;          // output, input
    std::vector<std::pair<int, std::string>> labels;  // index, text
    std::vector<std::pair<int, LockRequest>> locks;   // output, request
    std::string error;                                // not empty: the block is refused whole (NAK), nothing acted on
};

RouterRequest ParseRouterRequest(const RouterBlock& block);

// What the router shows; lock owners are client ids, 0 for none.
struct RouterSnapshot {
    std::string modelName;
    std::string friendlyName;
    std::string uniqueId;  // twelve hex digits
    std::vector<std::string> inputLabels;
    std::vector<std::string> outputLabels;
    std::vector<std::optional<int>> routes;  // per output: the input, none when no input has its group
    std::vector<uint64_t> lockOwners;        // per output
};

// The status dump a client gets on connecting, with the locks as this client sees them.
std::string RouterPrelude(const RouterSnapshot& snapshot, uint64_t client);
// One block of the snapshot (for a query), or of the given indexes only (for a change).
std::string RouterSnapshotBlock(const RouterSnapshot& snapshot, RouterBlockKind kind, uint64_t client,
                                const std::vector<int>& only = {});
std::string RouterAck();
std::string RouterNak();
