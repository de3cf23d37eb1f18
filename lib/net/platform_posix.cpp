// POSIX sockets behind the small interface of platform.h. Nothing else in the library includes
// system socket headers.
#include "net/platform.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in makeAddress(const uint8_t address[4], uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    std::memcpy(&sa.sin_addr, address, 4);
    return sa;
}

void setNonBlocking(int fd, bool on) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0) fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

int openListener(int type, uint16_t port, bool reuseAddress, int* error) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = errno;
        return kInvalidSocket;
    }
    const int one = 1;
    if (reuseAddress) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const uint8_t any[4] = {0, 0, 0, 0};
    const sockaddr_in sa = makeAddress(any, port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        *error = errno;
        close(fd);
        return kInvalidSocket;
    }
    // Non-blocking, so a reader that lost a race for a packet never blocks without a bound.
    setNonBlocking(fd, true);
    *error = 0;
    return fd;
}

}  // namespace

int LastError() { return errno; }

std::string ErrorText(int error) { return std::strerror(error); }

WaitResult WaitSocket(int fd, bool forWrite, int timeoutMs) {
    if (fd < 0) return WaitResult::Error;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
        const int result = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (result > 0) return (p.revents & POLLNVAL) ? WaitResult::Error : WaitResult::Ready;
        if (result == 0) return WaitResult::Timeout;
        if (errno != EINTR) return WaitResult::Error;
    }
}

int OpenTcpListener(uint16_t port, int backlog, int* error) {
    // Reuse only lets a restart bind past old connections in TIME_WAIT; two listeners still clash.
    const int fd = openListener(SOCK_STREAM, port, true, error);
    if (fd != kInvalidSocket && listen(fd, backlog) != 0) {
        *error = errno;
        close(fd);
        return kInvalidSocket;
    }
    return fd;
}

int OpenUdpListener(uint16_t port, int receiveBufferBytes, int* error) {
    // On UDP, reuse would let two programs share the port silently, each taking the other's replies.
    const int fd = openListener(SOCK_DGRAM, port, false, error);
    if (fd != kInvalidSocket && receiveBufferBytes > 0) {
        // The forced variant lifts the system cap when privileged; the plain one is the fallback.
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBufferBytes, sizeof receiveBufferBytes) != 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
    }
    return fd;
}

void CloseSocket(int fd) {
    if (fd >= 0) close(fd);
}

int ConnectTcp(const uint8_t address[4], uint16_t port, int timeoutMs, int* waitResult) {
    *waitResult = 0;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kInvalidSocket;
    // A blocking connect bounded by the send time-out: no poll and no error query per exchange.
    timeval bound{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    const sockaddr_in sa = makeAddress(address, port);
    for (;;) {
        if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) break;
        if (errno == EINTR) continue;
        close(fd);
        return kInvalidSocket;
    }
    *waitResult = 1;
    return fd;
}

int ConnectUdp(const uint8_t address[4], uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kInvalidSocket;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    const sockaddr_in sa = makeAddress(address, port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        return kInvalidSocket;
    }
    return fd;
}

bool SendAll(int fd, const uint8_t* bytes, int count, int stallMs) {
    int sent = 0;
    while (sent < count) {
        const ssize_t n = send(fd, bytes + sent, static_cast<size_t>(count - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<int>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (WaitSocket(fd, true, stallMs) != WaitResult::Ready) return false;
        } else {
            return false;
        }
    }
    return true;
}

int AcceptWithin(int listener, int timeoutMs, uint8_t peer[4], WaitResult* why) {
    // The listener does not block: a connection already queued costs no wait at all.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            if (peer != nullptr) std::memcpy(peer, &from.sin_addr, 4);
            if (why) *why = WaitResult::Ready;
            return fd;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            if (why) *why = WaitResult::Error;
            return kInvalidSocket;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const WaitResult wait = left > 0 ? WaitSocket(listener, false, static_cast<int>(left)) : WaitResult::Timeout;
        if (wait != WaitResult::Ready) {
            if (why) *why = wait;
            return kInvalidSocket;
        }
    }
}

int ReadSome(int fd, uint8_t* buffer, int size, int timeoutMs) {
    // Try first: the bytes have usually arrived, and a poll per read is a system call per read.
    bool waited = false;
    for (;;) {
        const ssize_t n = recv(fd, buffer, static_cast<size_t>(size), 0);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        if (waited) return -2;
        const WaitResult wait = WaitSocket(fd, false, timeoutMs);
        if (wait == WaitResult::Timeout) return -2;
        if (wait == WaitResult::Error) return -1;
        waited = true;
    }
}

int ReceiveDatagram(int fd, uint8_t* buffer, int size) {
    for (;;) {
        const ssize_t n = recvfrom(fd, buffer, static_cast<size_t>(size), 0, nullptr, nullptr);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        if (n >= 0 || errno != EINTR) return static_cast<int>(n);
    }
}

bool HostNameAddress(uint8_t out[4], std::vector<std::string>* allAddresses) {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &result) != 0 || !result) return false;
    bool found = false;
    for (addrinfo* it = result; it; it = it->ai_next) {
        const auto* sa = reinterpret_cast<const sockaddr_in*>(it->ai_addr);
        if (!found) {
            std::memcpy(out, &sa->sin_addr, 4);
            found = true;
        }
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &sa->sin_addr, text, sizeof text);
        if (allAddresses) allAddresses->push_back(std::string(name) + "|" + text);
    }
    freeaddrinfo(result);
    return found;
}

}  // namespace platform

// Adapter list: getifaddrs for addresses and link types (from the packet entries, which stay right
// inside a network namespace), sysfs and a wireless ioctl for Wi-Fi, in interface-index order.
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

namespace platform {
namespace {

constexpr unsigned long kWirelessNameRequest = 0x8B01;  // SIOCGIWNAME: only wireless drivers answer

bool IsWireless(const std::string& name) {
    struct stat info {};
    const std::string base = "/sys/class/net/" + name;
    if (stat((base + "/wireless").c_str(), &info) == 0 || stat((base + "/phy80211").c_str(), &info) == 0) return true;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};  // large enough for the wireless request's name and reply
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    const bool wireless = ioctl(fd, kWirelessNameRequest, &request) == 0;
    close(fd);
    return wireless;
}

uint32_t AdapterType(const std::string& name, unsigned short linkType) {
    switch (linkType) {
        case ARPHRD_ETHER: return IsWireless(name) ? kIfTypeIeee80211 : kIfTypeEthernet;
        case ARPHRD_LOOPBACK: return kIfTypeLoopback;
        case ARPHRD_PPP: return kIfTypePpp;
        default: return kIfTypeOther;
    }
}

std::string DottedText(const sockaddr* address) {
    char text[INET_ADDRSTRLEN] = "0.0.0.0";
    if (address && address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    return text;
}

}  // namespace

std::vector<NetworkAdapter> ListAdapters() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::map<unsigned, NetworkAdapter> byIndex;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_name) continue;
        std::string name = it->ifa_name;
        name = name.substr(0, name.find(':'));  // address labels belong to their interface
        const unsigned index = if_nametoindex(name.c_str());
        if (index == 0) continue;
        NetworkAdapter& adapter = byIndex[index];
        adapter.name = name;
        adapter.description = name;
        if (!it->ifa_addr) continue;
        if (it->ifa_addr->sa_family == AF_PACKET) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
            const size_t length = std::min<size_t>(link->sll_halen, sizeof link->sll_addr);
            adapter.hardwareAddress.assign(link->sll_addr, link->sll_addr + length);
            adapter.type = AdapterType(name, link->sll_hatype);
        } else if (it->ifa_addr->sa_family == AF_INET) {
            adapter.addresses.emplace_back(DottedText(it->ifa_addr), DottedText(it->ifa_netmask));
        }
    }
    freeifaddrs(list);
    std::vector<NetworkAdapter> adapters;
    for (auto& [index, adapter] : byIndex) {
        // An adapter without IPv4 is listed with 0.0.0.0, as an unconnected card reports itself.
        if (adapter.addresses.empty()) adapter.addresses.emplace_back("0.0.0.0", "0.0.0.0");
        adapters.push_back(std::move(adapter));
    }
    return adapters;
}

}  // namespace platform
