/*
 * Implements DeviceFleet on top of Impl. The constructor wires up two outboxes, one sending
 * replies as UDP datagrams and one as TCP connections. start checks the cipher settings and the
 * log file, opens the UDP socket and the TCP listener, then starts the outboxes and the two
 * socket-loop threads. stop undoes this in order: it raises stopping, joins the loop threads,
 * stops the outboxes and closes the sockets. Device reads and changes take Impl's mutex, while the
 * request-log calls do not.
 */
#include "fleet.h"

#include "fleet_impl.h"
#include "protocol/envelope.h"
#include "sim_sockets.h"

namespace {
// Listen backlog handed to SimOpenTcpListener.
constexpr int kTcpBacklog = 64;
// Connect timeout handed to SimSendTcp for each TCP reply.
constexpr int kReplyConnectMs = 1000;
}  // namespace

DeviceFleet::Impl::Impl(FleetOptions o)
    : options(std::move(o)),
      log(options.requestLogLimit),
      udpOut([this](const Outgoing& item) {
          SimSendDatagram(udpFd, item.from, item.to, item.port, item.bytes.data(), static_cast<int>(item.bytes.size()));
      }),
      tcpOut([](const Outgoing& item) {
          SimSendTcp(item.from, item.to, item.port, item.bytes.data(), static_cast<int>(item.bytes.size()),
                     kReplyConnectMs);
      }) {
    // Tests can supply their own clock in options.now; without one the fleet reads SimClock.
    if (!options.now) options.now = [] { return SimClock::now(); };
}

DeviceFleet::DeviceFleet(FleetOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
    // A failed open is not reported here; start later sees fileOpen() false and refuses to run.
    if (!impl_->options.requestLogPath.empty()) impl_->log.openFile(impl_->options.requestLogPath);
}

DeviceFleet::~DeviceFleet() { stop(); }

void DeviceFleet::addDevice(SimDevice device) {
    std::lock_guard lock(impl_->mutex);
    // The factory copy is what a factory reset restores. Both vectors grow together under one
    // lock, so index i names the same device in each.
    impl_->factory.push_back(device);
    impl_->devices.push_back(std::move(device));
}

void DeviceFleet::addDevices(const std::vector<SimDevice>& devices) {
    // Each device takes the lock on its own, so a running fleet may answer a request between two
    // additions.
    for (const SimDevice& d : devices) addDevice(d);
}

bool DeviceFleet::start(std::string* error) {
    Impl& m = *impl_;
    // A second start reports success without reopening anything.
    if (m.isRunning) return true;
    if (m.options.cipherKey.size() != kCipherKeySize || m.options.cipherIv.size() != kCipherIvSize) {
        if (error) *error = "the cipher key must be 32 characters and the IV 16";
        return false;
    }
    if (!m.options.requestLogPath.empty() && !m.log.fileOpen()) {
        if (error) *error = "cannot open the request log " + m.options.requestLogPath;
        return false;
    }
    m.udpFd = SimOpenUdp(kDeviceUdpPort, m.options.socketBufferBytes, error);
    if (m.udpFd < 0) return false;
    m.tcpFd = SimOpenTcpListener(kDeviceTcpPort, kTcpBacklog, error);
    // If the listener fails, the UDP socket opened just before is closed again, so a failed start
    // leaves nothing bound.
    if (m.tcpFd < 0) {
        SimClose(m.udpFd);
        m.udpFd = -1;
        return false;
    }
    // Cleared before the threads start, so a fleet that was stopped can be started again.
    m.stopping = false;
    m.udpOut.start();
    m.tcpOut.start();
    // The threads hold Impl by reference; stop, which the destructor also calls, joins them before
    // Impl goes away.
    m.udpThread = std::thread([&m] { m.udpLoop(); });
    m.tcpThread = std::thread([&m] { m.tcpLoop(); });
    m.isRunning = true;
    return true;
}

void DeviceFleet::stop() {
    Impl& m = *impl_;
    if (!m.isRunning) return;
    m.stopping = true;
    // Both threads are joined before udpFd and tcpFd are closed, so no loop thread is still using
    // a descriptor when it closes.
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
    // Returns a copy taken under the lock, so later changes made by the loops do not show in it.
    return d ? std::optional<SimDevice>(*d) : std::nullopt;
}

bool DeviceFleet::update(const SimMac& mac, const std::function<void(SimDevice&)>& change) {
    std::lock_guard lock(impl_->mutex);
    SimDevice* d = impl_->find(mac);
    if (!d) return false;
    // change runs with the non-recursive mutex held, so calling size, device or update from inside
    // it would deadlock.
    change(*d);
    return true;
}

bool DeviceFleet::setFaults(const SimMac& mac, const SimFaults& faults) {
    return update(mac, [&](SimDevice& d) { d.faults = faults; });
}

std::vector<SimRequest> DeviceFleet::requestLog() const { return impl_->log.entries(); }

void DeviceFleet::clearRequestLog() { impl_->log.clear(); }

size_t DeviceFleet::requestCount() const { return impl_->log.total(); }

bool DeviceFleet::waitForRequests(size_t count, std::chrono::milliseconds wait) const {
    return impl_->log.waitFor(count, wait);
}
