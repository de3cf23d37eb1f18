// The fleet's two listening sockets: UDP datagrams and TCP connections turned into requests.
// Only packets from a PC holding the fleet's key become requests; with loopbackOnly, only those
// from 127.0.0.0/8.
#include <algorithm>
#include <cstring>
#include <memory>

#include "fleet_impl.h"
#include "protocol/envelope.h"
#include "protocol/record.h"
#include "sim_sockets.h"

namespace {

constexpr int kPollMs = 100;
constexpr int kRequestReadMs = 2000;  // a peer that stalls longer loses its request
constexpr int kPortAt = 12;

bool IsLoopback(const SimIpv4& a) { return a[0] == 127; }

}  // namespace

// Opens the packet; false when it is not a request from a PC holding our key.
bool DeviceFleet::Impl::open(const uint8_t* bytes, int count, Request* r) {
    const int whole = count - count % 16;
    if (whole < 16 || whole > kCipherBufferSize) return false;
    // Not zeroed first: the decipher writes every byte.
    const auto plain = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(whole));
    IptvOpenPacket(bytes, whole, plain.get(), reinterpret_cast<const uint8_t*>(options.cipherKey.data()),
                   reinterpret_cast<const uint8_t*>(options.cipherIv.data()));
    if (std::memcmp(plain.get(), kEnvelopeMagic, kEnvelopeMagicLength) != 0) return false;
    r->replyPort = static_cast<uint16_t>(plain[kPortAt] << 8 | plain[kPortAt + 1]);
    CommandSet set;
    if (IptvParseRecordAt(plain.get() + kEnvelopeHeaderSize, whole - kEnvelopeHeaderSize, &set) <= 0) {
        r->code = -1;
        r->payload.clear();
        return true;
    }
    r->code = set.code;
    r->payload.assign(set.data, set.data + set.length);
    return true;
}

void DeviceFleet::Impl::udpLoop() {
    std::vector<uint8_t> buffer(kCipherBufferSize);
    while (!stopping) {
        if (!SimWaitReadable(udpFd, kPollMs)) continue;
        while (!stopping) {
            Request r{SimTransport::Udp, {}, {}, 0, -1, {}};
            const int n =
                SimReceiveDatagram(udpFd, buffer.data(), static_cast<int>(buffer.size()), &r.sender, &r.destination);
            if (n < 0) break;
            if (options.loopbackOnly && !IsLoopback(r.sender)) continue;
            if (!open(buffer.data(), n, &r)) continue;
            if (r.code < 0 || r.replyPort == 0) {
                record(r, std::nullopt);
                continue;
            }
            handle(r);
        }
    }
}

// Reads until the packet holds a whole record, the peer closes, or the time is up. The record's
// length is in the first two blocks, so only those are deciphered while reading: deciphering all
// that had come after every read cost an 8 KiB upload chunk more than the rest of its exchange.
int DeviceFleet::Impl::readRequest(int fd, std::vector<uint8_t>& bytes) {
    constexpr int kHeadBytes = 32;
    static_assert(kHeadBytes - kEnvelopeHeaderSize >= kRecordOverhead - 1, "the head holds a record header");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestReadMs);
    if (bytes.size() < static_cast<size_t>(kCipherBufferSize)) bytes.resize(kCipherBufferSize);
    int got = 0;
    int whole = kCipherBufferSize;  // known once the head is in
    bool headRead = false;
    while (got < whole) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return -1;
        const int n = SimReadSome(fd, bytes.data() + got, whole - got, static_cast<int>(left.count()));
        if (n == 0) break;
        if (n < 0) return -1;
        got += n;
        if (headRead || got < kHeadBytes) continue;
        headRead = true;
        uint8_t head[kHeadBytes];
        IptvOpenPacket(bytes.data(), kHeadBytes, head, reinterpret_cast<const uint8_t*>(options.cipherKey.data()),
                       reinterpret_cast<const uint8_t*>(options.cipherIv.data()));
        const int record = IptvRecordSize(head + kEnvelopeHeaderSize, kHeadBytes - kEnvelopeHeaderSize);
        // Not a record: what came is all the parser needs to refuse it.
        if (record < 0) break;
        whole = std::min(kCipherBufferSize, (kEnvelopeHeaderSize + record + 15) / 16 * 16);
    }
    return got;
}

void DeviceFleet::Impl::tcpLoop() {
    std::vector<uint8_t> bytes;
    while (!stopping) {
        if (!SimWaitReadable(tcpFd, kPollMs)) continue;
        Request r{SimTransport::Tcp, {}, {}, 0, -1, {}};
        const int fd = SimAccept(tcpFd, &r.sender, &r.destination);
        if (fd < 0) continue;
        if (options.loopbackOnly && !IsLoopback(r.sender)) {
            SimClose(fd);
            continue;
        }
        const int count = readRequest(fd, bytes);
        SimClose(fd);
        if (count < 0 || !open(bytes.data(), count, &r)) continue;
        if (r.code < 0 || r.replyPort == 0) {
            record(r, std::nullopt);
            continue;
        }
        handle(r);
        std::vector<Outgoing> replies;
        {
            std::lock_guard lock(mutex);
            replies.swap(tcpReplies);
        }
        for (Outgoing& item : replies) tcpOut.sendOrPost(std::move(item));
    }
}
