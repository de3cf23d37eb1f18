#include "net/exchange.h"

#include "base/services.h"
#include "net/transport.h"

namespace {

constexpr int kAttempts = 3;  // the counter runs 3 → 0: two receive attempts
constexpr uint32_t kIdleSleepMs = 100;
constexpr int32_t kWaitedPerIdleRead = 100;
constexpr int kReadWaitMs = 1000;

thread_local const uint8_t* t_alsoFrom = nullptr;

}  // namespace

IptvDirectReplyAlsoFrom::IptvDirectReplyAlsoFrom(const uint8_t address[4]) : previous_(t_alsoFrom) {
    t_alsoFrom = address;
}
IptvDirectReplyAlsoFrom::~IptvDirectReplyAlsoFrom() { t_alsoFrom = previous_; }

int IptvCheckReply(const CommandSet* reply, int32_t expectedCode) {
    if (reply->code == kCodeNoReply) return -1;
    if (reply->code == kCodeDeviceError) return -2;
    if (reply->code == kCodeBadHeader) return -3;
    if (reply->code == expectedCode) return 0;
    return -4;
}

namespace {

// from: the device a direct request went to; its reply must come from there. Every packet is
// decoded on its own: a reply never continues in another packet, so the half of a broken one must
// not swallow the next sender's record.
void WaitReplyFrom(CommandSet* reply, int useTcp, const uint8_t* from) {
    uint8_t pReadBuffer[kExchangeBufferSize] = {};
    int attempts = kAttempts;
    int32_t idle = 0;
    int32_t readPos = 0;
    bool finished = false;
    while (--attempts > 0) {
        const int result =
            DataReadWithin(useTcp, pReadBuffer, kExchangeBufferSize, kReadWaitMs, from, from ? t_alsoFrom : nullptr);
        if (result != 0) {
            IptvResetDecoder(useTcp);
            if (result > 0 &&
                IptvDecodeRecord(useTcp, pReadBuffer, result, idle * kWaitedPerIdleRead, reply, &readPos)) {
                finished = true;
                break;
            }
            idle = 0;
        } else {
            ++idle;
        }
        IptvSleep(kIdleSleepMs);
    }
    if (!finished) reply->code = kCodeNoReply;
    IptvResetDecoder(useTcp);
}

}  // namespace

void IptvWaitReply(CommandSet* reply, int useTcp) { WaitReplyFrom(reply, useTcp, nullptr); }

int IptvExchange(const uint8_t target[4], const CommandSet* request, CommandSet* reply, int32_t expectedCode,
                 int useTcp) {
    CommandStream tOutCommandStream;
    if (IptvEncodeCommand(request, &tOutCommandStream) != 0) return -1;
    // Reused: sealing is on every exchange's path.
    static thread_local SealedPacket packet;
    DataSeal(useTcp, tOutCommandStream.buffer, tOutCommandStream.length, packet);
    IptvFreeCommandStream(&tOutCommandStream);
    return IptvExchangeSealed(target, packet, reply, expectedCode, {});
}

int IptvExchangeSealed(const uint8_t target[4], const SealedPacket& packet, CommandSet* reply, int32_t expectedCode,
                       const std::function<void()>& whileWaiting) {
    IptvDataIoLock();
    int result = -1;
    const int useTcp = packet.useTcp;
    DataWriteSealed(target, packet);
    if (whileWaiting) whileWaiting();
    for (;;) {
        WaitReplyFrom(reply, useTcp, useTcp ? target : nullptr);
        const int check = IptvCheckReply(reply, expectedCode);
        if (check == -4) {
            if (reply->data) IptvFree(reply->data);
            *reply = CommandSet{};
            continue;
        }
        if (check == 0) {
            result = 0;
        } else {
            IptvLog("command result: %d\n", check);
            if (reply->data) IptvFree(reply->data);
            reply->data = nullptr;
            reply->length = 0;
        }
        break;
    }
    IptvDataIoUnlock();
    return result;
}

int IptvRxCheckReply(const CommandSet* reply, int32_t expectedCode) { return IptvCheckReply(reply, expectedCode); }
int IptvTxCheckReply(const CommandSet* reply, int32_t expectedCode) { return IptvCheckReply(reply, expectedCode); }
void IptvRxDirectWaitReply(CommandSet* reply) { IptvWaitReply(reply, 1); }
void IptvTxDirectWaitReply(CommandSet* reply) { IptvWaitReply(reply, 1); }
int IptvRxDirectExchange(const uint8_t target[4], const CommandSet* request, CommandSet* reply, int32_t expectedCode) {
    return IptvExchange(target, request, reply, expectedCode, 1);
}
int IptvTxDirectExchange(const uint8_t target[4], const CommandSet* request, CommandSet* reply, int32_t expectedCode) {
    return IptvExchange(target, request, reply, expectedCode, 1);
}
void IptvRxMacWaitReply(CommandSet* reply, int useTcp) { IptvWaitReply(reply, useTcp); }
void IptvTxMacWaitReply(CommandSet* reply, int useTcp) { IptvWaitReply(reply, useTcp); }
int IptvRxMacExchange(const uint8_t target[4], const CommandSet* request, CommandSet* reply, int32_t expectedCode,
                      int useTcp) {
    return IptvExchange(target, request, reply, expectedCode, useTcp);
}
int IptvTxMacExchange(const uint8_t target[4], const CommandSet* request, CommandSet* reply, int32_t expectedCode,
                      int useTcp) {
    return IptvExchange(target, request, reply, expectedCode, useTcp);
}
