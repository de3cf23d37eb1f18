#include "sim_sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "net/platform.h"

namespace {

constexpr int kFullQueueRetries = 500;  // about half a second of 1 ms pauses

sockaddr_in Endpoint(const SimIpv4& address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    std::memcpy(&a.sin_addr, address.data(), 4);
    return a;
}

SimIpv4 AddressOf(const in_addr& in) {
    SimIpv4 out{};
    std::memcpy(out.data(), &in, 4);
    return out;
}

std::string Failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The library's bounded wait (EINTR retried with the time left): 1 ready, 0 time-out, -1 error.
int WaitFor(int fd, bool forWrite, int timeoutMs) {
    switch (platform::WaitSocket(fd, forWrite, timeoutMs)) {
        case platform::WaitResult::Ready: return 1;
        case platform::WaitResult::Timeout: return 0;
        case platform::WaitResult::Error: break;
    }
    return -1;
}

int OpenBound(int type, uint16_t port, std::string* error) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = Failure("socket");
        return -1;
    }
    // TCP needs reuse to restart past TIME_WAIT; UDP must not share its port, or a second fleet
    // would silently answer the same broadcasts.
    const int on = 1;
    if (type == SOCK_STREAM) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in any = Endpoint({0, 0, 0, 0}, port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        if (error) *error = Failure(("bind port " + std::to_string(port)).c_str());
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int SimOpenUdp(uint16_t port, int bufferBytes, std::string* error) {
    const int fd = OpenBound(SOCK_DGRAM, port, error);
    if (fd < 0) return -1;
    const int on = 1;
    setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    // Best effort: the kernel caps these at its configured maximum.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
    return fd;
}

int SimOpenTcpListener(uint16_t port, int backlog, std::string* error) {
    const int fd = OpenBound(SOCK_STREAM, port, error);
    if (fd < 0) return -1;
    if (listen(fd, backlog) != 0) {
        if (error) *error = Failure("listen");
        close(fd);
        return -1;
    }
    return fd;
}

void SimClose(int fd) {
    if (fd >= 0) close(fd);
}

bool SimWaitReadable(int fd, int timeoutMs) { return WaitFor(fd, false, timeoutMs) > 0; }

int SimReceiveDatagram(int fd, uint8_t* buffer, int size, SimIpv4* from, SimIpv4* to) {
    sockaddr_in sender{};
    iovec io{buffer, static_cast<size_t>(size)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr msg{};
    msg.msg_name = &sender;
    msg.msg_namelen = sizeof sender;
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = recvmsg(fd, &msg, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    *from = AddressOf(sender.sin_addr);
    *to = {};
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            *to = AddressOf(info.ipi_addr);
        }
    }
    // A datagram larger than the buffer was cut: treat it as unreadable.
    if (msg.msg_flags & MSG_TRUNC) return 0;
    return static_cast<int>(n);
}

bool SimSendDatagram(int fd, const SimIpv4& source, const SimIpv4& to, uint16_t port, const uint8_t* bytes, int count) {
    sockaddr_in target = Endpoint(to, port);
    iovec io{const_cast<uint8_t*>(bytes), static_cast<size_t>(count)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))]{};
    msghdr msg{};
    msg.msg_name = &target;
    msg.msg_namelen = sizeof target;
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    std::memcpy(&info.ipi_spec_dst, source.data(), 4);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    bool withSource = true;
    for (int attempt = 0; attempt < kFullQueueRetries; ++attempt) {
        if (!withSource) {
            msg.msg_control = nullptr;
            msg.msg_controllen = 0;
        }
        if (sendmsg(fd, &msg, 0) == count) return true;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // The device's address is not one of ours: send from the default one.
        if (withSource && (errno == EINVAL || errno == EADDRNOTAVAIL)) {
            withSource = false;
            continue;
        }
        return false;
    }
    return false;
}

int SimAccept(int listener, SimIpv4* peer, SimIpv4* local) {
    sockaddr_in remote{};
    socklen_t length = sizeof remote;
    const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&remote), &length, SOCK_CLOEXEC);
    if (fd < 0) return -1;
    sockaddr_in self{};
    length = sizeof self;
    getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length);
    *peer = AddressOf(remote.sin_addr);
    *local = AddressOf(self.sin_addr);
    return fd;
}

int SimReadSome(int fd, uint8_t* buffer, int size, int timeoutMs) {
    // What has come already is read before any poll: most reads find their bytes there.
    ssize_t n;
    do {
        n = recv(fd, buffer, static_cast<size_t>(size), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return static_cast<int>(n);
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    const int ready = WaitFor(fd, false, timeoutMs);
    if (ready == 0) return -2;
    if (ready < 0) return -1;
    do {
        n = recv(fd, buffer, static_cast<size_t>(size), 0);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int>(n);
}

bool SimSendTcp(const SimIpv4& source, const SimIpv4& to, uint16_t port, const uint8_t* bytes, int count,
                int timeoutMs) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A blocking connect bounded by the send timeout: a non-blocking one and its poll cost a
    // reply as long again on loopback.
    const timeval limit{timeoutMs / 1000, timeoutMs % 1000 * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // Best effort: when the device's address is not local the route picks the source.
    // The port comes with connect: binding port 0 would search every port held in TIME_WAIT.
    const int on = 1;
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    const sockaddr_in self = Endpoint(source, 0);
    bind(fd, reinterpret_cast<const sockaddr*>(&self), sizeof self);
    const sockaddr_in target = Endpoint(to, port);
    bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
    ok = ok && platform::SendAll(fd, bytes, count, timeoutMs);
    close(fd);
    return ok;
}
