#include "commands/command_run.h"

#include <atomic>

#include "base/services.h"
#include "net/exchange.h"
#include "protocol/envelope.h"

namespace {

// MAC-addressed commands always travel by UDP broadcast.
int RxMacByUdp(const uint8_t target[4], const CommandSet* request, CommandSet* reply, int32_t expectedCode) {
    return IptvRxMacExchange(target, request, reply, expectedCode, 0);
}
int TxMacByUdp(const uint8_t target[4], const CommandSet* request, CommandSet* reply, int32_t expectedCode) {
    return IptvTxMacExchange(target, request, reply, expectedCode, 0);
}

constexpr ExchangeFn kRealExchanges[] = {IptvRxDirectExchange, IptvTxDirectExchange, RxMacByUdp, TxMacByUdp};
std::atomic<ExchangeFn> g_swapped[4] = {nullptr, nullptr, nullptr, nullptr};

size_t IndexOf(CommandRoute route) { return static_cast<size_t>(route); }

}  // namespace

void IptvSetCommandExchange(CommandRoute route, ExchangeFn exchange) { g_swapped[IndexOf(route)].store(exchange); }

ExchangeFn IptvCommandExchangeOf(CommandRoute route) {
    const ExchangeFn swapped = g_swapped[IndexOf(route)].load();
    return swapped != nullptr ? swapped : kRealExchanges[IndexOf(route)];
}

namespace {

CommandRun Finish(int result, CommandSet& reply, const ReplyReader& read) {
    CommandRun run;
    run.result = result;
    run.unanswered = run.result != 0 && reply.code == kCodeNoReply;
    if (run.result == 0 && read) {
        // A reply that does not hold what we read fails instead of exposing stale or foreign bytes.
        const int32_t length = reply.data != nullptr ? reply.length : 0;
        if (!read(reply.data, length)) run.result = -1;
    }
    if (reply.data != nullptr) IptvFree(reply.data);
    return run;
}

}  // namespace

CommandRun RunCommand(CommandRoute route, const uint8_t target[4], int32_t code, const uint8_t* payload,
                      int32_t payloadLength, const ReplyReader& read) {
    CommandSet request;
    CommandSet reply;
    request.code = code;
    request.data = const_cast<uint8_t*>(payload);  // the encoder only reads it
    request.length = payloadLength;
    return Finish(IptvCommandExchangeOf(route)(target, &request, &reply, code + 1), reply, read);
}

CommandRun RunSealedCommand(CommandRoute route, const uint8_t target[4], const SealedRequest& sealed,
                            const ReplyReader& read) {
    CommandSet reply;
    const int32_t expected = sealed.request->code + 1;
    const ExchangeFn swapped = g_swapped[IndexOf(route)].load();
    if (swapped != nullptr) {
        if (sealed.whileWaiting) sealed.whileWaiting();
        return Finish(swapped(target, sealed.request, &reply, expected), reply, read);
    }
    return Finish(IptvExchangeSealed(target, *sealed.packet, &reply, expected, sealed.whileWaiting), reply, read);
}
