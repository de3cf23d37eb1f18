// One request and its reply, under every direct and MAC-addressed command. Each route's exchange can
// be swapped, so tests run any command without sockets.
#pragma once
#include <cstdint>
#include <functional>

#include "net/transport.h"
#include "protocol/record.h"

using ExchangeFn = int (*)(const uint8_t target[4], const CommandSet* request, CommandSet* reply, int32_t expectedCode);

enum class CommandRoute { RxDirect, TxDirect, RxMac, TxMac };

// nullptr restores the real exchange.
void IptvSetCommandExchange(CommandRoute route, ExchangeFn exchange);
ExchangeFn IptvCommandExchangeOf(CommandRoute route);

// Gets the reply data (never null when length > 0); false when it is too short to decode, which
// fails the command.
using ReplyReader = std::function<bool(const uint8_t* data, int32_t length)>;

struct CommandRun {
    int result = -1;          // the exchange's result, or -1 when the reader refused the reply
    bool unanswered = false;  // the exchange gave up waiting, as opposed to a refused or short answer
};

// Sends code with payload (expecting code + 1) and hands the reply data to read when the exchange
// succeeded. The reply data is freed on every path.
CommandRun RunCommand(CommandRoute route, const uint8_t target[4], int32_t code, const uint8_t* payload,
                      int32_t payloadLength, const ReplyReader& read);

// A request sealed ahead of time (DataSeal of IptvEncodeCommand of request) and what to do while its
// reply is awaited. A swapped exchange gets request as it is, after whileWaiting ran.
struct SealedRequest {
    const CommandSet* request = nullptr;
    const SealedPacket* packet = nullptr;
    std::function<void()> whileWaiting;
};
CommandRun RunSealedCommand(CommandRoute route, const uint8_t target[4], const SealedRequest& sealed,
                            const ReplyReader& read);
