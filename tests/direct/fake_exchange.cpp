/*
 * Replaces the direct and MAC-addressed exchanges with functions that record every request and let
 * a test-supplied callback decide the reply. The FakeExchange constructor stores the callback,
 * clears the request log and installs the four answer functions; the destructor removes them and
 * drops the callback. The callback and the log are file-level globals, so constructing a second
 * FakeExchange replaces the callback and empties the log, and destroying any instance uninstalls
 * every route. The target address argument is ignored.
 */
#include "fake_exchange.h"

#include <cstring>

#include "base/services.h"

namespace {

FakeDevice g_device;
std::vector<SeenRequest> g_requests;

int Answer(DirectFamily family, const CommandSet* request, CommandSet* reply, int32_t expectedCode,
           bool byMac = false) {
    // The log records the request before the device callback sees it, so even a failed exchange
    // leaves an entry.
    SeenRequest seen{family, request->code, Bytes(request->data, request->data + request->length), expectedCode, byMac};
    g_requests.push_back(seen);
    const std::optional<Bytes> data = g_device(seen);
    // On nullopt the reply is left unwritten and the command sees the exchange fail.
    if (!data) return -1;
    // The reply carries exactly the code the caller expects, so a code check in the command always
    // passes here.
    reply->code = expectedCode;
    reply->length = static_cast<int32_t>(data->size());
    // Decoded replies own length + 1 bytes; the command must free them.
    reply->data = static_cast<uint8_t*>(IptvMalloc(data->size() + 1));
    // An empty reply still gets a one-byte buffer, with a length of 0.
    if (!data->empty()) std::memcpy(reply->data, data->data(), data->size());
    return 0;
}

int AnswerRx(const uint8_t*, const CommandSet* request, CommandSet* reply, int32_t expectedCode) {
    return Answer(DirectFamily::Rx, request, reply, expectedCode);
}
int AnswerTx(const uint8_t*, const CommandSet* request, CommandSet* reply, int32_t expectedCode) {
    return Answer(DirectFamily::Tx, request, reply, expectedCode);
}
// The MAC routes differ from the direct ones only in marking byMac.
int AnswerRxMac(const uint8_t*, const CommandSet* request, CommandSet* reply, int32_t expectedCode) {
    return Answer(DirectFamily::Rx, request, reply, expectedCode, true);
}
int AnswerTxMac(const uint8_t*, const CommandSet* request, CommandSet* reply, int32_t expectedCode) {
    return Answer(DirectFamily::Tx, request, reply, expectedCode, true);
}

}  // namespace

FakeExchange::FakeExchange(FakeDevice device) {
    g_device = std::move(device);
    g_requests.clear();
    IptvDirectSetExchange(DirectFamily::Rx, AnswerRx);
    IptvDirectSetExchange(DirectFamily::Tx, AnswerTx);
    IptvSetCommandExchange(CommandRoute::RxMac, AnswerRxMac);
    IptvSetCommandExchange(CommandRoute::TxMac, AnswerTxMac);
}

FakeExchange::~FakeExchange() {
    IptvDirectSetExchange(DirectFamily::Rx, nullptr);
    IptvDirectSetExchange(DirectFamily::Tx, nullptr);
    IptvSetCommandExchange(CommandRoute::RxMac, nullptr);
    IptvSetCommandExchange(CommandRoute::TxMac, nullptr);
    g_device = nullptr;
}

const std::vector<SeenRequest>& FakeExchange::requests() const { return g_requests; }
