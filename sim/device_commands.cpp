#include "device_commands.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr uint8_t kOk = 0;
// Chunk refusals a device reports in byte 0 of the chunk reply.
constexpr uint8_t kBadImageKind = 240;
constexpr uint8_t kBadImageSize = 241;
constexpr uint8_t kBadOffset = 242;
constexpr uint8_t kBadWriteSize = 243;

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}
void PutBe16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
void PutText(std::vector<uint8_t>& out, const std::string& text, size_t size) {
    const size_t n = std::min(text.size(), size);
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    out.insert(out.end(), size - n, 0);
}
template <size_t N>
void PutBytes(std::vector<uint8_t>& out, const std::array<uint8_t, N>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}
std::string TextFrom(const uint8_t* p, size_t size) {
    const auto* end = std::find(p, p + size, uint8_t{0});
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
}
template <size_t N>
std::array<uint8_t, N> ArrayFrom(const uint8_t* p) {
    std::array<uint8_t, N> out{};
    std::memcpy(out.data(), p, N);
    return out;
}

SimReply Ok(int32_t code, std::vector<uint8_t> data = {kOk}) { return {code + 1, std::move(data)}; }
SimReply Refused() { return {kSimDeviceErrorCode, {}}; }

void SetIpSettings(SimDevice& d, const uint8_t* p) {
    d.ip = ArrayFrom<4>(p);
    d.mask = ArrayFrom<4>(p + 4);
    d.gateway = ArrayFrom<4>(p + 8);
}
std::vector<uint8_t> IpSettingsReply(const SimDevice& d) {
    std::vector<uint8_t> out{d.faults.ipReadStatus};
    if (d.faults.ipReadStatus != 0) return out;
    PutBytes(out, d.ip);
    PutBytes(out, d.mask);
    PutBytes(out, d.gateway);
    return out;
}

void Restart(SimDevice& d, const SimContext& c) {
    d.linkDownUntil = c.now + c.rebootDuration;
    ++d.reboots;
}

void FactoryReset(SimDevice& d, const SimContext& c) {
    SimDevice restored = c.factory ? *c.factory : d;
    // Burned-in identity, fault switches and counters survive a reset.
    restored.mac = d.mac;
    restored.faults = d.faults;
    restored.reboots = d.reboots;
    restored.factoryResets = d.factoryResets + 1;
    restored.upgrade = {};
    d = std::move(restored);
    Restart(d, c);
    d.linkHeldDown = d.faults.noLinkAfterFactoryReset;
}

SimReply Chunk(SimDevice& d, int32_t code, const uint8_t* p, int length, const SimContext& c) {
    if (length < kSimChunkHeader) return Ok(code, {kBadWriteSize});
    const uint8_t kind = p[0];
    const uint32_t size = Be32(p + 1), offset = Be32(p + 5), n = Be32(p + 9);
    const bool kindOk = d.kind == SimKind::Rx ? kind == 0 : (kind == 1 || kind == 2);
    SimUpgrade& u = d.upgrade;
    const auto refuse = [&](uint8_t status) { return Ok(code, {status}); };
    if (!kindOk) return refuse(kBadImageKind);
    if (size == 0 || size > c.maxImageSize) return refuse(kBadImageSize);
    if (n == 0 || n > static_cast<uint32_t>(kSimMaxChunk) || n != static_cast<uint32_t>(length - kSimChunkHeader) ||
        uint64_t{offset} + n > size)
        return refuse(kBadWriteSize);
    if (d.faults.refuseChunkStatus != 0 &&
        (d.faults.refuseChunkOffset < 0 || d.faults.refuseChunkOffset == static_cast<int64_t>(offset)))
        return refuse(d.faults.refuseChunkStatus);

    if (offset == 0) {
        // The device's image memory is kept from one upload to the next, as a device's own is: a
        // fresh 16 MiB would cost each chunk its page faults.
        std::vector<uint8_t> memory = std::move(u.image);
        memory.clear();
        u = {};
        u.image = std::move(memory);
        u.imageKind = kind;
        u.size = size;
        u.image.reserve(size);
    } else {
        if (u.chunks == 0) return refuse(kBadOffset);
        if (size != u.size || kind != u.imageKind) return refuse(kBadImageSize);
        // The PC resends a chunk whose reply it lost: take it again rather than refuse.
        const bool repeat = offset == u.lastOffset && n == u.lastLength;
        if (!repeat && offset != u.received) return refuse(kBadOffset);
        if (repeat) {
            ++u.chunks;
            return Ok(code, {kOk});
        }
    }
    u.image.insert(u.image.end(), p + kSimChunkHeader, p + kSimChunkHeader + n);
    u.received = offset + n;
    u.lastOffset = offset;
    u.lastLength = n;
    ++u.chunks;
    if (u.received == u.size) {
        u.complete = true;
        u.busyUntil = c.now + c.upgradeDuration;
    }
    return Ok(code, {kOk});
}

// Codes from 256 up: receivers.
SimReply RxSpecific(SimDevice& d, int32_t code, const uint8_t* p, int length, const SimContext& c) {
    switch (code) {
        case 257:
            if (length < 1) return Refused();
            d.screenMode = p[0] != 0 ? 1 : 0;
            return Ok(code);
        case 259: return Ok(code, {kOk, 0});
        case 261: return Ok(code, {kOk, d.screenMode});
        case 263: {
            std::optional<SimIpv4> tx = d.txAddress;
            if (!tx && c.txForGroup) tx = c.txForGroup(d.groupId);
            std::vector<uint8_t> out;
            PutBytes(out, tx.value_or(SimIpv4{}));
            return Ok(code, out);
        }
        case 265:
            if (length < 1 || p[0] > 2) return Refused();
            d.infoDisplayMode = p[0];
            return Ok(code);
        case 267: return Ok(code, {d.infoDisplayMode});
        case 269: {
            std::vector<uint8_t> out;
            PutText(out, d.firmwareVersion, kSimVersionSize);
            return Ok(code, out);
        }
        default: return Refused();
    }
}

// Codes from 256 up: transmitters.
SimReply TxSpecific(SimDevice& d, int32_t code, const uint8_t* p, int length) {
    constexpr int kBlockSize = 128;
    switch (code) {
        case 257:
            if (length < 3 || p[0] > 2) return Refused();
            d.bitrateKbps[p[0]] = Be16(p + 1);
            return Ok(code);
        case 259: {
            std::vector<uint8_t> out{kOk, 0, 0, 0, 0, 1};
            out.insert(out.end(), kBlockSize, 0);
            return Ok(code, out);
        }
        case 261:
            if (length < 1 || p[0] > 3) return Refused();
            d.outputPath = p[0];
            return Ok(code);
        case 263:
            if (length < 2) return Refused();
            if (p[0] == 0 && p[1] <= 2) {
                d.downscaleFullHd = p[1];
            } else if (p[0] == 1 && (p[1] == 1 || p[1] == 2)) {
                d.downscaleHd = p[1];
            } else {
                return Refused();
            }
            return Ok(code);
        case 265: {
            if (length < 1 || p[0] > 2) return Refused();
            std::vector<uint8_t> out{kOk};
            PutBe16(out, d.bitrateKbps[p[0]]);
            return Ok(code, out);
        }
        case 267: return Ok(code, {kOk, d.outputPath});
        case 269: return Ok(code, {kOk, d.downscaleFullHd, d.downscaleHd});
        case 271: {
            std::vector<uint8_t> out;
            PutText(out, d.firmwareVersion, kSimVersionSize);
            PutText(out, d.encoderVersion, kSimVersionSize);
            return Ok(code, out);
        }
        default: return Refused();
    }
}

}  // namespace

bool SimLinkUp(const SimDevice& d, SimClock::time_point now) {
    return d.linkUp && !d.linkHeldDown && now >= d.linkDownUntil;
}

uint8_t SimUpgradeState(const SimDevice& d, SimClock::time_point now) {
    if (!d.upgrade.complete) return 0;
    if (now < d.upgrade.busyUntil) return 1;
    return d.faults.upgradeFails ? 3 : 2;
}

bool SimIsMacCommand(int32_t code) { return code >= 80 && code <= 109 && code % 2 == 0; }

std::optional<SimReply> SimAnswerDiscovery(const SimDevice& d, const uint8_t* p, int length) {
    if (length >= 2 && p[0] == 1 && p[1] != static_cast<uint8_t>(d.kind)) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(52);
    PutText(out, d.name, kSimNameSize);
    PutBytes(out, d.ip);
    PutBe16(out, d.commandPort);
    PutBe16(out, d.groupId);
    out.push_back(static_cast<uint8_t>(d.kind));
    PutBytes(out, d.statusBytes);
    PutBytes(out, d.mac);
    out.push_back(d.deviceId);
    out.push_back(0);
    return SimReply{255, std::move(out)};
}

std::optional<SimReply> SimAnswerMacCommand(SimDevice& d, int32_t code, const uint8_t* p, int length,
                                            const SimContext& c) {
    constexpr int kMac = 6;
    if (length < kMac || std::memcmp(p, d.mac.data(), kMac) != 0) return std::nullopt;
    const uint8_t* v = p + kMac;
    const int n = length - kMac;
    switch (code) {
        case 80:
            if (n < 2) return Refused();
            d.groupId = Be16(v);
            return Ok(code);
        case 82: {
            std::vector<uint8_t> out{kOk};
            PutBe16(out, d.groupId);
            return Ok(code, out);
        }
        case 84:
            if (n < kSimNameSize) return Refused();
            d.name = TextFrom(v, kSimNameSize);
            return Ok(code);
        case 86: {
            std::vector<uint8_t> out;
            PutText(out, d.name, kSimNameSize);
            return Ok(code, out);
        }
        case 88:
            if (n < 1) return Refused();
            d.deviceId = v[0];
            return Ok(code);
        case 90: return Ok(code, {kOk, d.deviceId});
        case 92:
            if (n < 12) return Refused();
            SetIpSettings(d, v);
            return Ok(code);
        case 94: return Ok(code, IpSettingsReply(d));
        case 96: return Ok(code, {kOk, static_cast<uint8_t>(d.dhcp ? 1 : 0)});
        case 98:
            if (n < 1) return Refused();
            d.dhcp = v[0] != 0;
            return Ok(code);
        case 100: Restart(d, c); return Ok(code);
        case 102: FactoryReset(d, c); return Ok(code);
        case 104: return Ok(code);
        case 108: return n < 2 ? Refused() : Ok(code);
        default: return Refused();
    }
}

SimReply SimAnswerDirect(SimDevice& d, int32_t code, const uint8_t* p, int length, const SimContext& c) {
    const auto need = [&](int bytes) { return length >= bytes; };
    switch (code) {
        case 1:
            if (!need(1)) return Refused();
            d.dhcp = p[0] != 0;
            return Ok(code);
        case 3:
            if (!need(12)) return Refused();
            SetIpSettings(d, p);
            return Ok(code);
        case 5:
            if (!need(2)) return Refused();
            d.groupId = Be16(p);
            return Ok(code);
        case 7:
            if (!need(4) || Be32(p) == 0) return Refused();
            d.baudRate = Be32(p);
            return Ok(code);
        case 9:
            if (!need(6)) return Refused();
            d.mac = ArrayFrom<6>(p);
            return Ok(code);
        case 11:
            if (!need(16)) return Refused();
            d.block11 = ArrayFrom<16>(p);
            return Ok(code);
        case 13: return Ok(code, {kOk, static_cast<uint8_t>(SimLinkUp(d, c.now) ? 1 : 0)});
        case 15: return Ok(code, {kOk, static_cast<uint8_t>(d.hdcpOn ? 1 : 0)});
        case 17: return Ok(code, {kOk, static_cast<uint8_t>(d.videoLocked && SimLinkUp(d, c.now) ? 1 : 0)});
        case 19: {
            std::vector<uint8_t> out{kOk};
            PutBe16(out, d.groupId);
            return Ok(code, out);
        }
        case 21: return Ok(code, {kOk, static_cast<uint8_t>(d.dhcp ? 1 : 0)});
        case 23: {
            std::vector<uint8_t> out{kOk};
            PutBe32(out, d.baudRate);
            return Ok(code, out);
        }
        case 25: return Ok(code, IpSettingsReply(d));
        case 27: {
            std::vector<uint8_t> out{kOk};
            PutBytes(out, d.mac);
            return Ok(code, out);
        }
        case 29:
            if (!need(kSimNameSize)) return Refused();
            d.name = TextFrom(p, kSimNameSize);
            return Ok(code);
        case 31: {
            std::vector<uint8_t> out;
            PutText(out, d.name, kSimNameSize);
            return Ok(code, out);
        }
        case 35: FactoryReset(d, c); return Ok(code);
        case 37: return Chunk(d, code, p, length, c);
        case 39: return Ok(code, {SimUpgradeState(d, c.now)});
        case 41: return Ok(code, std::vector<uint8_t>(12, 0));
        case 43:
            if (!need(16)) return Refused();
            d.block43 = ArrayFrom<16>(p);
            return Ok(code);
        case 45: return Ok(code, {d.block43.begin(), d.block43.end()});
        case 47:
            if (!need(1)) return Refused();
            d.streamingMode = p[0] != 0 ? 1 : 0;
            return Ok(code);
        case 49: return Ok(code, {d.streamingMode});
        case 51:
            if (!need(1)) return Refused();
            d.value51 = p[0];
            return Ok(code);
        case 53: return Ok(code, {kOk, d.value51});
        case 240: Restart(d, c); return Ok(code);
        case 498: {
            if (!need(4)) return Refused();
            const uint32_t n = Be32(p);
            if (n > static_cast<uint32_t>(length - 4)) return Refused();
            d.block498.assign(p + 4, p + 4 + n);
            return Ok(code);
        }
        case 500: {
            std::vector<uint8_t> out;
            PutBe32(out, static_cast<uint32_t>(d.block498.size()));
            out.insert(out.end(), d.block498.begin(), d.block498.end());
            return Ok(code, out);
        }
        default:
            if (code >= 256 && code < 498)
                return d.kind == SimKind::Rx ? RxSpecific(d, code, p, length, c) : TxSpecific(d, code, p, length);
            return Refused();
    }
}
