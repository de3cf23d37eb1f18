// Which devices hear a request, what each makes of it, and its replies on their way out.
#include <algorithm>
#include <cstring>

#include "fleet_impl.h"
#include "protocol/device_info.h"
#include "protocol/envelope.h"
#include "reply_faults.h"

SimDevice* DeviceFleet::Impl::find(const SimMac& mac) {
    auto it = std::find_if(devices.begin(), devices.end(), [&](const SimDevice& d) { return d.mac == mac; });
    return it == devices.end() ? nullptr : &*it;
}

SimContext DeviceFleet::Impl::context(size_t index) {
    SimContext c;
    c.now = options.now();
    c.rebootDuration = options.rebootDuration;
    c.upgradeDuration = options.upgradeDuration;
    c.maxImageSize = options.maxImageSize;
    c.factory = &factory[index];
    c.txForGroup = [this](uint16_t group) -> std::optional<SimIpv4> {
        for (const SimDevice& d : devices)
            if (d.kind == SimKind::Tx && d.groupId == group) return d.ip;
        return std::nullopt;
    };
    return c;
}

void DeviceFleet::Impl::record(const Request& r, std::optional<SimMac> device) {
    SimRequest entry;
    entry.time = std::chrono::system_clock::now();
    entry.device = device;
    entry.transport = r.transport;
    entry.code = r.code;
    entry.payload = r.payload;
    entry.sender = r.sender;
    log.record(std::move(entry));
}

// Seals the device's reply packets and queues them; called with `mutex` held.
void DeviceFleet::Impl::reply(const SimDevice& d, const Request& r, const SimReply& answer, const SimFaults& faults) {
    const bool tcp = r.transport == SimTransport::Tcp;
    const uint16_t ownPort = tcp ? kDeviceTcpPort : kDeviceUdpPort;
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(faults.replyDelayMs);
    uint8_t sealed[kCipherBufferSize];
    for (const auto& recordBytes : SimShapeReply(faults, answer)) {
        const int n = IptvSealPacket(d.ip.data(), ownPort, recordBytes.data(), static_cast<int>(recordBytes.size()),
                                     sealed, reinterpret_cast<const uint8_t*>(options.cipherKey.data()),
                                     reinterpret_cast<const uint8_t*>(options.cipherIv.data()));
        if (n <= 0) continue;
        Outgoing item{due, 0, d.ip, r.sender, r.replyPort, {sealed, sealed + n}};
        if (tcp)
            tcpReplies.push_back(std::move(item));
        else
            udpOut.post(std::move(item));
    }
}

// True when the request names this one device (by its MAC, or by connecting to its address).
bool DeviceFleet::Impl::addressedTo(const SimDevice& d, const Request& r) {
    if (r.code == kDiscoveryQueryCode) return false;
    if (SimIsMacCommand(r.code)) return r.payload.size() >= 6 && std::memcmp(r.payload.data(), d.mac.data(), 6) == 0;
    return r.transport == SimTransport::Tcp;
}

// One device's turn at a request it may answer.
void DeviceFleet::Impl::offer(size_t index, const Request& r) {
    SimDevice& d = devices[index];
    const bool covered = SimFaultsCover(d.faults, r.code);
    const SimFaults none;
    const SimFaults& faults = covered ? d.faults : none;
    // Unreachable: it neither acts nor answers.
    if (faults.silent) return;
    const auto* data = r.payload.data();
    const int length = static_cast<int>(r.payload.size());
    std::optional<SimReply> answer;
    if (r.code == kDiscoveryQueryCode) {
        answer = SimAnswerDiscovery(d, data, length);
    } else if (SimIsMacCommand(r.code)) {
        answer = SimAnswerMacCommand(d, r.code, data, length, context(index));
    } else {
        answer = SimAnswerDirect(d, r.code, data, length, context(index));
    }
    if (!answer) return;
    if (covered && d.faults.dropNext > 0) {
        --d.faults.dropNext;
        return;
    }
    reply(d, r, *answer, faults);
}

void DeviceFleet::Impl::handle(const Request& r) {
    std::lock_guard lock(mutex);
    std::vector<size_t> hearers;
    const bool toOneAddress =
        std::any_of(devices.begin(), devices.end(), [&](const SimDevice& d) { return d.ip == r.destination; });
    for (size_t i = 0; i < devices.size(); ++i) {
        // A datagram sent to one device's address reaches only that device.
        if ((r.transport == SimTransport::Tcp || toOneAddress) && devices[i].ip != r.destination) continue;
        if (r.code == kDiscoveryQueryCode || addressedTo(devices[i], r)) hearers.push_back(i);
        if (r.transport == SimTransport::Tcp && !hearers.empty()) break;
    }
    std::optional<SimMac> taker;
    if (r.code != kDiscoveryQueryCode && !hearers.empty()) taker = devices[hearers.front()].mac;
    // Logged before answering: whoever sees the reply finds the request in the log.
    record(r, taker);
    for (size_t i : hearers) offer(i, r);
}
