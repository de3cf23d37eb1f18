// One request and its reply as a unit under DataIo, over TCP (direct) or UDP (MAC-addressed).
#pragma once
#include <cstdint>
#include <functional>

#include "net/transport.h"
#include "protocol/record.h"

// Classification of a reply code: 0 expected, -1 no reply, -2 device error, -3 bad header,
// -4 somebody else's reply.
int IptvCheckReply(const CommandSet* reply, int32_t expectedCode);
// Up to two 1-second receive attempts; sets reply->code to 0xFFFD when nothing finished.
void IptvWaitReply(CommandSet* reply, int useTcp);
// Sends once, waits again after every foreign reply, returns 0 or -1 ("command result: %d\n").
// On 0 the reply's data belongs to the caller (IptvFree).
int IptvExchange(const uint8_t target[4], const CommandSet* request, CommandSet* reply, int32_t expectedCode,
                 int useTcp);
// The same with the request already encoded and sealed (DataSeal); whileWaiting runs once it is
// sent, before the wait for its reply: the caller's next request can be made ready meanwhile.
int IptvExchangeSealed(const uint8_t target[4], const SealedPacket& packet, CommandSet* reply, int32_t expectedCode,
                       const std::function<void()>& whileWaiting);

// While one lives on this thread, a direct reply is also taken from address: a device given a new
// address may answer from it. Nests by replacing, restores the previous one when it ends.
class IptvDirectReplyAlsoFrom {
public:
    explicit IptvDirectReplyAlsoFrom(const uint8_t address[4]);
    ~IptvDirectReplyAlsoFrom();
    IptvDirectReplyAlsoFrom(const IptvDirectReplyAlsoFrom&) = delete;
    IptvDirectReplyAlsoFrom& operator=(const IptvDirectReplyAlsoFrom&) = delete;

private:
    const uint8_t* previous_;
};

int IptvRxCheckReply(const CommandSet* reply, int32_t expectedCode);
int IptvTxCheckReply(const CommandSet* reply, int32_t expectedCode);
void IptvRxDirectWaitReply(CommandSet* reply);
void IptvTxDirectWaitReply(CommandSet* reply);
int IptvRxDirectExchange(const uint8_t target[4], const CommandSet* request, CommandSet* reply, int32_t expectedCode);
int IptvTxDirectExchange(const uint8_t target[4], const CommandSet* request, CommandSet* reply, int32_t expectedCode);
void IptvRxMacWaitReply(CommandSet* reply, int useTcp);
void IptvTxMacWaitReply(CommandSet* reply, int useTcp);
int IptvRxMacExchange(const uint8_t target[4], const CommandSet* request, CommandSet* reply, int32_t expectedCode,
                      int useTcp);
int IptvTxMacExchange(const uint8_t target[4], const CommandSet* request, CommandSet* reply, int32_t expectedCode,
                      int useTcp);
