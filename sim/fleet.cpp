#include "fleet.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <queue>
#include <thread>

#include "device_commands.h"
#include "protocol/device_info.h"
#include "protocol/envelope.h"
#include "protocol/record.h"
#include "reply_faults.h"
#include "sim_sockets.h"

namespace {

constexpr int kPollMs = 100;
constexpr int kTcpBacklog = 64;
constexpr int kRequestReadMs = 2000;  // a peer that stalls longer loses its request
constexpr int kReplyConnectMs = 1000;
// Replies to one broadcast leave in bursts, so that a PC draining its socket keeps up.
constexpr int kReplyBurst = 32;
constexpr auto kBurstPause = std::chrono::milliseconds(1);
constexpr int kPortAt = 12;

struct Outgoing {
    std::chrono::steady_clock::time_point due;
    uint64_t sequence = 0;
    SimIpv4 from{};
    SimIpv4 to{};
    uint16_t port = 0;
    std::vector<uint8_t> bytes;
    bool operator>(const Outgoing& other) const {
        return due != other.due ? due > other.due : sequence > other.sequence;
    }
};

// Replies waiting for their send time, sent by one thread per transport.
class Outbox {
public:
    using Sender = std::function<void(const Outgoing&)>;
    explicit Outbox(Sender sender) : sender_(std::move(sender)) {}
    ~Outbox() { stop(); }

    void start() {
        stopping_ = false;
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        queue_ = {};
    }
    void post(Outgoing item) {
        {
            std::lock_guard lock(mutex_);
            item.sequence = next_++;
            queue_.push(std::move(item));
        }
        wake_.notify_all();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        int burst = 0;
        while (!stopping_) {
            if (queue_.empty()) {
                burst = 0;
                wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                continue;
            }
            if (queue_.top().due > std::chrono::steady_clock::now()) {
                wake_.wait_until(lock, queue_.top().due);
                continue;
            }
            Outgoing item = queue_.top();
            queue_.pop();
            lock.unlock();
            sender_(item);
            if (++burst % kReplyBurst == 0) std::this_thread::sleep_for(kBurstPause);
            lock.lock();
        }
    }

    Sender sender_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::priority_queue<Outgoing, std::vector<Outgoing>, std::greater<>> queue_;
    uint64_t next_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

struct Request {
    SimTransport transport;
    SimIpv4 sender;
    SimIpv4 destination;  // UDP: the address the datagram was sent to; TCP: our end
    uint16_t replyPort;
    int32_t code;
    std::vector<uint8_t> payload;
};

bool IsLoopback(const SimIpv4& a) { return a[0] == 127; }

}  // namespace

struct DeviceFleet::Impl {
    explicit Impl(FleetOptions o)
        : options(std::move(o)),
          udpOut([this](const Outgoing& item) {
              SimSendDatagram(udpFd, item.from, item.to, item.port, item.bytes.data(),
                              static_cast<int>(item.bytes.size()));
          }),
          tcpOut([](const Outgoing& item) {
              SimSendTcp(item.from, item.to, item.port, item.bytes.data(), static_cast<int>(item.bytes.size()),
                         kReplyConnectMs);
          }) {
        if (!options.now) options.now = [] { return SimClock::now(); };
    }

    FleetOptions options;
    mutable std::mutex mutex;  // devices and factory
    std::vector<SimDevice> devices;
    std::vector<SimDevice> factory;

    mutable std::mutex logMutex;
    mutable std::condition_variable logged;
    std::deque<SimRequest> log;
    size_t logTotal = 0;
    std::ofstream logFile;

    int udpFd = -1;
    int tcpFd = -1;
    std::atomic<bool> stopping{false};
    std::atomic<bool> isRunning{false};
    std::thread udpThread;
    std::thread tcpThread;
    Outbox udpOut;
    Outbox tcpOut;

    SimDevice* find(const SimMac& mac) {
        auto it = std::find_if(devices.begin(), devices.end(), [&](const SimDevice& d) { return d.mac == mac; });
        return it == devices.end() ? nullptr : &*it;
    }

    SimContext context(size_t index) {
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

    void record(const Request& r, std::optional<SimMac> device) {
        SimRequest entry;
        entry.time = std::chrono::system_clock::now();
        entry.device = device;
        entry.transport = r.transport;
        entry.code = r.code;
        entry.payload = r.payload;
        entry.sender = r.sender;
        {
            std::lock_guard lock(logMutex);
            if (logFile.is_open()) logFile << SimRequestJson(entry) << '\n' << std::flush;
            log.push_back(std::move(entry));
            if (log.size() > options.requestLogLimit) log.pop_front();
            ++logTotal;
        }
        logged.notify_all();
    }

    // Seals the device's reply packets and queues them; called with `mutex` held.
    void reply(const SimDevice& d, const Request& r, const SimReply& answer, const SimFaults& faults) {
        const bool tcp = r.transport == SimTransport::Tcp;
        const uint16_t ownPort = tcp ? kDeviceTcpPort : kDeviceUdpPort;
        const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(faults.replyDelayMs);
        uint8_t sealed[kCipherBufferSize];
        for (const auto& recordBytes : SimShapeReply(faults, answer)) {
            const int n = IptvSealPacket(d.ip.data(), ownPort, recordBytes.data(), static_cast<int>(recordBytes.size()),
                                         sealed, reinterpret_cast<const uint8_t*>(options.cipherKey.data()),
                                         reinterpret_cast<const uint8_t*>(options.cipherIv.data()));
            if (n <= 0) continue;
            (tcp ? tcpOut : udpOut).post(Outgoing{due, 0, d.ip, r.sender, r.replyPort, {sealed, sealed + n}});
        }
    }

    // True when the request names this one device (by its MAC, or by connecting to its address).
    static bool addressedTo(const SimDevice& d, const Request& r) {
        if (r.code == kDiscoveryQueryCode) return false;
        if (SimIsMacCommand(r.code))
            return r.payload.size() >= 6 && std::memcmp(r.payload.data(), d.mac.data(), 6) == 0;
        return r.transport == SimTransport::Tcp;
    }

    // One device's turn at a request it may answer.
    void offer(size_t index, const Request& r) {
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

    void handle(const Request& r) {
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

    // Opens the packet; false when it is not a request from a PC holding our key.
    bool open(const uint8_t* bytes, int count, Request* r) {
        const int whole = count - count % 16;
        if (whole < 16 || whole > kCipherBufferSize) return false;
        std::vector<uint8_t> plain(static_cast<size_t>(whole));
        IptvOpenPacket(bytes, whole, plain.data(), reinterpret_cast<const uint8_t*>(options.cipherKey.data()),
                       reinterpret_cast<const uint8_t*>(options.cipherIv.data()));
        if (std::memcmp(plain.data(), kEnvelopeMagic, kEnvelopeMagicLength) != 0) return false;
        r->replyPort = static_cast<uint16_t>(plain[kPortAt] << 8 | plain[kPortAt + 1]);
        CommandSet set;
        if (IptvParseRecordAt(plain.data() + kEnvelopeHeaderSize, whole - kEnvelopeHeaderSize, &set) <= 0) {
            r->code = -1;
            r->payload.clear();
            return true;
        }
        r->code = set.code;
        r->payload.assign(set.data, set.data + set.length);
        return true;
    }

    void udpLoop() {
        std::vector<uint8_t> buffer(kCipherBufferSize);
        while (!stopping) {
            if (!SimWaitReadable(udpFd, kPollMs)) continue;
            while (!stopping) {
                Request r{SimTransport::Udp, {}, {}, 0, -1, {}};
                const int n = SimReceiveDatagram(udpFd, buffer.data(), static_cast<int>(buffer.size()), &r.sender,
                                                 &r.destination);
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

    // Reads until the packet holds a whole record, the peer closes, or the time is up.
    bool readRequest(int fd, std::vector<uint8_t>& bytes) {
        uint8_t chunk[4096];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestReadMs);
        std::vector<uint8_t> plain;
        while (bytes.size() < static_cast<size_t>(kCipherBufferSize)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            const int room = std::min<int>(sizeof chunk, kCipherBufferSize - static_cast<int>(bytes.size()));
            const int n = SimReadSome(fd, chunk, room, static_cast<int>(left.count()));
            if (n == 0) return true;
            if (n < 0) return false;
            bytes.insert(bytes.end(), chunk, chunk + n);
            const size_t whole = bytes.size() - bytes.size() % 16;
            if (whole <= static_cast<size_t>(kEnvelopeHeaderSize)) continue;
            plain.assign(whole, 0);
            IptvOpenPacket(bytes.data(), static_cast<int>(whole), plain.data(),
                           reinterpret_cast<const uint8_t*>(options.cipherKey.data()),
                           reinterpret_cast<const uint8_t*>(options.cipherIv.data()));
            CommandSet set;
            if (IptvParseRecordAt(plain.data() + kEnvelopeHeaderSize, static_cast<int32_t>(whole) - kEnvelopeHeaderSize,
                                  &set) != 0)
                return true;
        }
        return true;
    }

    void tcpLoop() {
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
            bytes.clear();
            const bool complete = readRequest(fd, bytes);
            SimClose(fd);
            if (!complete || !open(bytes.data(), static_cast<int>(bytes.size()), &r)) continue;
            if (r.code < 0 || r.replyPort == 0) {
                record(r, std::nullopt);
                continue;
            }
            handle(r);
        }
    }
};

DeviceFleet::DeviceFleet(FleetOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
    if (!impl_->options.requestLogPath.empty()) impl_->logFile.open(impl_->options.requestLogPath, std::ios::app);
}

DeviceFleet::~DeviceFleet() { stop(); }

void DeviceFleet::addDevice(SimDevice device) {
    std::lock_guard lock(impl_->mutex);
    impl_->factory.push_back(device);
    impl_->devices.push_back(std::move(device));
}

void DeviceFleet::addDevices(const std::vector<SimDevice>& devices) {
    for (const SimDevice& d : devices) addDevice(d);
}

bool DeviceFleet::start(std::string* error) {
    Impl& m = *impl_;
    if (m.isRunning) return true;
    if (m.options.cipherKey.size() != kCipherKeySize || m.options.cipherIv.size() != kCipherIvSize) {
        if (error) *error = "the cipher key must be 32 characters and the IV 16";
        return false;
    }
    if (!m.options.requestLogPath.empty() && !m.logFile.is_open()) {
        if (error) *error = "cannot open the request log " + m.options.requestLogPath;
        return false;
    }
    m.udpFd = SimOpenUdp(kDeviceUdpPort, m.options.socketBufferBytes, error);
    if (m.udpFd < 0) return false;
    m.tcpFd = SimOpenTcpListener(kDeviceTcpPort, kTcpBacklog, error);
    if (m.tcpFd < 0) {
        SimClose(m.udpFd);
        m.udpFd = -1;
        return false;
    }
    m.stopping = false;
    m.udpOut.start();
    m.tcpOut.start();
    m.udpThread = std::thread([&m] { m.udpLoop(); });
    m.tcpThread = std::thread([&m] { m.tcpLoop(); });
    m.isRunning = true;
    return true;
}

void DeviceFleet::stop() {
    Impl& m = *impl_;
    if (!m.isRunning) return;
    m.stopping = true;
    if (m.udpThread.joinable()) m.udpThread.join();
    if (m.tcpThread.joinable()) m.tcpThread.join();
    m.udpOut.stop();
    m.tcpOut.stop();
    SimClose(m.udpFd);
    SimClose(m.tcpFd);
    m.udpFd = m.tcpFd = -1;
    m.isRunning = false;
}

bool DeviceFleet::running() const { return impl_->isRunning; }

size_t DeviceFleet::size() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->devices.size();
}

std::vector<SimDevice> DeviceFleet::devices() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->devices;
}

std::optional<SimDevice> DeviceFleet::device(const SimMac& mac) const {
    std::lock_guard lock(impl_->mutex);
    const SimDevice* d = impl_->find(mac);
    return d ? std::optional<SimDevice>(*d) : std::nullopt;
}

bool DeviceFleet::update(const SimMac& mac, const std::function<void(SimDevice&)>& change) {
    std::lock_guard lock(impl_->mutex);
    SimDevice* d = impl_->find(mac);
    if (!d) return false;
    change(*d);
    return true;
}

bool DeviceFleet::setFaults(const SimMac& mac, const SimFaults& faults) {
    return update(mac, [&](SimDevice& d) { d.faults = faults; });
}

std::vector<SimRequest> DeviceFleet::requestLog() const {
    std::lock_guard lock(impl_->logMutex);
    return {impl_->log.begin(), impl_->log.end()};
}

void DeviceFleet::clearRequestLog() {
    std::lock_guard lock(impl_->logMutex);
    impl_->log.clear();
    impl_->logTotal = 0;
}

size_t DeviceFleet::requestCount() const {
    std::lock_guard lock(impl_->logMutex);
    return impl_->logTotal;
}

bool DeviceFleet::waitForRequests(size_t count, std::chrono::milliseconds wait) const {
    std::unique_lock lock(impl_->logMutex);
    return impl_->logged.wait_for(lock, wait, [&] { return impl_->logTotal >= count; });
}
