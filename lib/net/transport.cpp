#include "net/transport.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/services.h"
#include "net/platform.h"
#include "protocol/envelope.h"
#include "protocol/record.h"

namespace {

constexpr int kWaitMs = 1000;
constexpr int kTcpBacklog = 1;

struct TransportState {
    uint8_t localIp[4] = {};
    uint8_t subnetMask[4] = {};
    uint8_t broadcastIp[4] = {};
    std::atomic<int> tcpListenSocket{platform::kInvalidSocket};
    std::atomic<int> udpSocket{platform::kInvalidSocket};
    std::mutex cipherLock;
    std::mutex startErrorLock;
    std::string startError;
    uint8_t key[kCipherKeySize] = {};
    uint8_t iv[kCipherIvSize] = {};
};

TransportState& state() {
    static TransportState s;
    return s;
}

// One lock for the life of the process: recreating it while a thread may hold it is unsafe.
std::mutex& dataIo() {
    static std::mutex lock;
    return lock;
}

void cipherPair(uint8_t key[kCipherKeySize], uint8_t iv[kCipherIvSize]) {
    std::lock_guard guard(state().cipherLock);
    std::memcpy(key, state().key, kCipherKeySize);
    std::memcpy(iv, state().iv, kCipherIvSize);
}

std::string portError(const char* transport, uint16_t port, int error) {
    std::string text = error == EADDRINUSE ? std::string(kPortsInUseText)
                                           : "the device reply port " + std::to_string(port) + " cannot be opened";
    return text + " (" + transport + " " + std::to_string(port) + ": " + platform::ErrorText(error) + ")";
}

int openSockets() {
    TransportState& s = state();
    int error = 0;
    std::string failure;
    const int tcp = platform::OpenTcpListener(kPcTcpPort, kTcpBacklog, &error);
    if (tcp == platform::kInvalidSocket) {
        IptvLog("TCP Socket Bind failed with error code : %d", error);
        failure = portError("TCP", kPcTcpPort, error);
    } else {
        IptvLog("TCP Socket Bind done");
        IptvLog("Waiting for TCP incoming connections...");
    }
    const int udp = platform::OpenUdpListener(kPcUdpPort, kUdpReceiveBufferBytes, &error);
    if (udp == platform::kInvalidSocket) {
        IptvLog("UDP Socket Bind failed with error code : %d", error);
        if (failure.empty()) failure = portError("UDP", kPcUdpPort, error);
    } else {
        IptvLog("UDP Socket Bind done");
        IptvLog("Waiting for UDP incoming connections...");
    }
    if (!failure.empty()) {
        // Half a transport would look like silent devices; hold neither port.
        platform::CloseSocket(tcp);
        platform::CloseSocket(udp);
        IptvLogError("%s\n", failure.c_str());
    } else {
        s.tcpListenSocket = tcp;
        s.udpSocket = udp;
    }
    {
        std::lock_guard guard(s.startErrorLock);
        s.startError = failure;
    }
    IptvLog("DataIoMutex Init is Done\n");
    return failure.empty() ? 0 : -1;
}

void start() {
    IptvLog("\nInitialising Winsock...");
    IptvLog("Initialised.\n");
}

// Reads one accepted reply connection until the peer closes, a complete record has arrived, the
// buffer is full or the wait bound passes: a silent or half-open peer never holds an exchange.
// `plain` receives the deciphered bytes as they come (a ragged tail stays zero).
int readConnection(int connection, uint8_t* received, uint8_t* plain, int bufferSize, const uint8_t* key,
                   const uint8_t* iv) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    int total = 0;
    int opened = 0;
    while (total < bufferSize) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        const int n =
            platform::ReadSome(connection, received + total, bufferSize - total, static_cast<int>(left.count()));
        if (n == -2) break;
        if (n < 0) {
            if (total == 0) return n;
            break;
        }
        if (n == 0) break;
        total += n;
        const int whole = total - total % 16;
        if (whole > opened) {
            IptvOpenPacket(received, whole, plain, key, iv);
            opened = whole;
            if (IptvPacketHasCompleteRecord(plain, whole)) break;
        }
    }
    if (total > opened) IptvMemSet(plain + opened, 0, static_cast<size_t>(total - opened));
    return total;
}

}  // namespace

bool IptvSetCipher(const std::string& key, const std::string& iv) {
    if (key.size() != kCipherKeySize || iv.size() != kCipherIvSize) return false;
    std::lock_guard guard(state().cipherLock);
    std::memcpy(state().key, key.data(), kCipherKeySize);
    std::memcpy(state().iv, iv.data(), kCipherIvSize);
    return true;
}

int IptvNetworkInit(const uint8_t localIp[4]) {
    start();
    std::memcpy(state().localIp, localIp, 4);
    IptvLog("pTargetIp IP:%d.%d.%d.%d \n", localIp[0], localIp[1], localIp[2], localIp[3]);
    return openSockets();
}

std::string IptvNetworkStartError() {
    std::lock_guard guard(state().startErrorLock);
    return state().startError;
}

int IptvNetworkInitDefault() {
    start();
    uint8_t address[4] = {};
    std::vector<std::string> all;
    if (platform::HostNameAddress(address, &all)) {
        IptvLog("IP:%d.%d.%d.%d \n", address[0], address[1], address[2], address[3]);
        int index = 0;
        for (const std::string& entry : all) {
            const auto bar = entry.find('|');
            IptvLog("name:%s, type:%d, Address %d : %s\n", entry.substr(0, bar).c_str(), 2, index++,
                    entry.substr(bar + 1).c_str());
        }
    } else {
        IptvLog("host name has no IPv4 address; using 0.0.0.0\n");
    }
    std::memcpy(state().localIp, address, 4);
    return openSockets();
}

void IptvNetworkDeinit() {
    std::lock_guard guard(dataIo());
    TransportState& s = state();
    if (const int fd = s.tcpListenSocket.exchange(platform::kInvalidSocket); fd != platform::kInvalidSocket)
        platform::CloseSocket(fd);
    if (const int fd = s.udpSocket.exchange(platform::kInvalidSocket); fd != platform::kInvalidSocket)
        platform::CloseSocket(fd);
}

void IptvSetBroadcastIp(const uint8_t address[4]) {
    std::memcpy(state().broadcastIp, address, 4);
    IptvLog("Broadcast IP:%d.%d.%d.%d \n", address[0], address[1], address[2], address[3]);
}

void IptvSetSubnetMask(const uint8_t mask[4]) { std::memcpy(state().subnetMask, mask, 4); }

void IptvGetLocalIp(uint8_t out[4]) {
    std::lock_guard guard(dataIo());
    std::memcpy(out, state().localIp, 4);
}

void IptvGetSubnetMask(uint8_t out[4]) {
    std::lock_guard guard(dataIo());
    std::memcpy(out, state().subnetMask, 4);
}

void IptvGetBroadcastIp(uint8_t out[4]) { std::memcpy(out, state().broadcastIp, 4); }

void IptvDataIoLock() { dataIo().lock(); }
void IptvDataIoUnlock() { dataIo().unlock(); }

bool DataSeal(int useTcp, const uint8_t* payload, int payloadLength, SealedPacket& packet) {
    TransportState& s = state();
    uint8_t key[kCipherKeySize], iv[kCipherIvSize];
    cipherPair(key, iv);
    packet.useTcp = useTcp;
    packet.bytes.resize(kCipherBufferSize);
    packet.length = IptvSealPacket(s.localIp, useTcp ? kPcTcpPort : kPcUdpPort, payload, payloadLength,
                                   packet.bytes.data(), key, iv);
    return packet.length > 0;
}

bool DataWriteSealed(const uint8_t targetIp[4], const SealedPacket& packet) {
    TransportState& s = state();
    uint8_t destination[4];
    std::memcpy(destination, targetIp, 4);
    if (!packet.useTcp && targetIp[0] == 255 && s.broadcastIp[0] != 0) std::memcpy(destination, s.broadcastIp, 4);

    int fd = platform::kInvalidSocket;
    if (packet.useTcp) {
        int waitResult = 0;
        fd = platform::ConnectTcp(destination, kDeviceTcpPort, kWaitMs, &waitResult);
        if (fd == platform::kInvalidSocket) {
            IptvLog("connect error");
            return false;
        }
        IptvLog("result = %d\n", waitResult);
    } else {
        fd = platform::ConnectUdp(destination, kDeviceUdpPort);
        if (fd == platform::kInvalidSocket) {
            IptvLog("connect error");
            return false;
        }
    }
    const bool sent = packet.length > 0 && platform::SendAll(fd, packet.bytes.data(), packet.length);
    if (!sent) IptvLog("Send failed");
    platform::CloseSocket(fd);
    return sent;
}

bool DataWrite(const uint8_t targetIp[4], int useTcp, const uint8_t* payload, int payloadLength) {
    // Reused: sealing is on every exchange's path.
    static thread_local SealedPacket packet;
    DataSeal(useTcp, payload, payloadLength, packet);
    return DataWriteSealed(targetIp, packet);
}

int DataRead(int useTcp, uint8_t* buffer, int bufferSize) {
    return DataReadWithin(useTcp, buffer, bufferSize, kWaitMs);
}

int DataReadWithin(int useTcp, uint8_t* buffer, int bufferSize, int timeoutMs, const uint8_t* expectedPeer,
                   const uint8_t* otherPeer) {
    TransportState& s = state();
    const int listener = useTcp ? s.tcpListenSocket.load() : s.udpSocket.load();
    if (bufferSize <= 0) return 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    uint8_t key[kCipherKeySize], iv[kCipherIvSize];
    cipherPair(key, iv);
    // Reused: an allocation per read would be the largest cost of a short exchange after the sockets.
    static thread_local std::vector<uint8_t> received;
    if (received.size() < static_cast<size_t>(bufferSize)) received.resize(static_cast<size_t>(bufferSize));
    if (!useTcp) {
        const auto left = std::max<int64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count(),
            0);
        switch (platform::WaitSocket(listener, false, static_cast<int>(left))) {
            case platform::WaitResult::Error: IptvLog("ERROR at %s[%d]\n", __func__, __LINE__); return 0;
            case platform::WaitResult::Timeout: IptvLog("Select timeout\n"); return 0;
            case platform::WaitResult::Ready: break;
        }
        const int length = platform::ReceiveDatagram(listener, received.data(), bufferSize);
        if (length < 0)
            IptvLog("recvfrom() failed with error code : %d", platform::LastError());
        else
            IptvLog("recv data size:%d \n", length);
        if (length <= 0) return length;
        IptvOpenPacket(received.data(), length, buffer, key, iv);
        return length;
    }
    for (;;) {
        const auto left = std::max<int64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count(),
            0);
        uint8_t peer[4] = {};
        platform::WaitResult why = platform::WaitResult::Ready;
        const int connection = platform::AcceptWithin(listener, static_cast<int>(left), peer, &why);
        if (connection < 0) {
            if (why == platform::WaitResult::Timeout)
                IptvLog("Select timeout\n");
            else
                IptvLog("ERROR at %s[%d]\n", __func__, __LINE__);
            return 0;
        }
        if (expectedPeer != nullptr && std::memcmp(peer, expectedPeer, 4) != 0 &&
            (otherPeer == nullptr || std::memcmp(peer, otherPeer, 4) != 0)) {
            IptvLog("reply from %d.%d.%d.%d dropped: the request went to %d.%d.%d.%d\n", peer[0], peer[1], peer[2],
                    peer[3], expectedPeer[0], expectedPeer[1], expectedPeer[2], expectedPeer[3]);
            platform::CloseSocket(connection);
            continue;
        }
        const int length = readConnection(connection, received.data(), buffer, bufferSize, key, iv);
        platform::CloseSocket(connection);
        return length;
    }
}
