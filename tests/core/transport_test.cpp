#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/services.h"
#include "net/exchange.h"
#include "net/platform.h"
#include "net/transport.h"
#include "netns_guard.h"
#include "protocol/envelope.h"
#include "protocol/record.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;
// These must be 32 and 16 characters long; the first test shows that one character off either way
// is rejected.
const std::string kKey = "5f0c2a97e3b8d1466a2e9c0b7d4f1835";
const std::string kIv = "9b1d3f5a7c2e4068";
const uint8_t kLoopback[4] = {127, 0, 0, 1};

// These give raw byte views of the constant strings for the seal and open calls, which take
// uint8_t pointers.
const uint8_t* key() { return reinterpret_cast<const uint8_t*>(kKey.data()); }
const uint8_t* iv() { return reinterpret_cast<const uint8_t*>(kIv.data()); }

// SO_REUSEADDR lets a port be bound again right after an earlier test closed it. The zeroed
// address binds all interfaces. A failed bind is only an EXPECT, so the descriptor is still
// returned.
int bound(int type, uint16_t port) {
    const int fd = socket(AF_INET, type, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << strerror(errno);
    if (type == SOCK_STREAM) listen(fd, 4);
    return fd;
}

// source: the local address to connect from (any address of 127/8 is this host's).
int connectTo(const uint8_t address[4], uint16_t port, const uint8_t* source = nullptr) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Binding before connect fixes which 127/8 address the PC side sees as the peer; without it
    // the kernel picks 127.0.0.1.
    if (source != nullptr) {
        sockaddr_in self{};
        self.sin_family = AF_INET;
        std::memcpy(&self.sin_addr, source, 4);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self), 0) << strerror(errno);
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    std::memcpy(&sa.sin_addr, address, 4);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << strerror(errno);
    return fd;
}

// Returns false on timeout and on a poll error alike; true only when exactly one descriptor became
// ready.
bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

// A sealed device reply: envelope from port 9001 and one record.
Bytes deviceReply(int32_t code, Bytes data) {
    CommandSet set;
    set.code = code;
    set.data = data.data();
    set.length = static_cast<int32_t>(data.size());
    CommandStream stream;
    IptvEncodeCommand(&set, &stream);
    // The buffer starts at the largest sealed size and is cut to the n bytes actually sealed, so
    // the caller can send the exact packet.
    Bytes cipher(kCipherBufferSize);
    const uint8_t device[4] = {127, 0, 0, 10};
    const int n = IptvSealPacket(device, kDeviceTcpPort, stream.buffer, stream.length, cipher.data(), key(), iv());
    IptvFreeCommandStream(&stream);
    cipher.resize(static_cast<size_t>(n));
    return cipher;
}

class Transport : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PRIVATE_NETNS();
        // The sink may run on transport threads while the test reads the log, so appends and reads
        // share logLock.
        IptvSetLogSink([this](LogStream, std::string_view line) {
            std::lock_guard guard(logLock);
            log += line;
        });
        ASSERT_TRUE(IptvSetCipher(kKey, kIv));
        IptvDecoderInit(2000);
        IptvNetworkInit(kLoopback);
        // Tests that stop the network themselves clear this flag, so TearDown does not stop it a
        // second time.
        started = true;
    }
    void TearDown() override {
        if (started) IptvNetworkDeinit();
        const uint8_t none[4] = {};
        // Sets the broadcast address back to all zeros, so the address set at 440 does not carry
        // into later tests.
        IptvSetBroadcastIp(none);
        IptvResetLogSink();
    }
    std::string logText() {
        std::lock_guard guard(logLock);
        return log;
    }
    bool started = false;
    std::mutex logLock;
    std::string log;
};

TEST_F(Transport, CipherPairMustHaveTheRightLengths) {
    EXPECT_FALSE(IptvSetCipher(kKey.substr(1), kIv));
    EXPECT_FALSE(IptvSetCipher(kKey, kIv + "x"));
}

TEST_F(Transport, BroadcastSubstitutionOnlyForUdp) {
    const int device = bound(SOCK_DGRAM, kDeviceUdpPort);
    const uint8_t broadcast[4] = {127, 255, 255, 255};
    const uint8_t everyone[4] = {255, 255, 255, 255};
    const uint8_t payload[3] = {1, 2, 3};

    IptvSetBroadcastIp(broadcast);
    DataWrite(everyone, 0, payload, 3);
    ASSERT_TRUE(readable(device, 1000)) << "UDP to 255.x goes to the subnet broadcast address";
    uint8_t packet[64];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = recvfrom(device, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    ASSERT_EQ(n, 32);
    Bytes plain(32);
    IptvOpenPacket(packet, 32, plain.data(), key(), iv());
    // After opening, bytes 8 to 11 hold the address given to IptvNetworkInit and bytes 14 to 16
    // hold the three payload bytes.
    EXPECT_EQ(Bytes(plain.begin() + 8, plain.begin() + 17), (Bytes{127, 0, 0, 1, 0x23, 0x34, 1, 2, 3}));

    // TCP keeps the target: nobody listens at 255.255.255.255:9001.
    DataWrite(everyone, 1, payload, 3);
    // Over TCP the target is kept as given, so the connection fails and the failure is only
    // logged.
    EXPECT_NE(logText().find("connect error"), std::string::npos);
    close(device);
}

TEST_F(Transport, ReadTimesOutAfterOneSecond) {
    uint8_t buffer[kExchangeBufferSize];
    for (int useTcp : {0, 1}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(DataRead(useTcp, buffer, sizeof buffer), 0);
        // Both the UDP and the TCP read return 0 when nothing arrives. The 900 ms lower bound
        // leaves room for timer slack around the one-second wait.
        EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    }
    EXPECT_NE(logText().find("Select timeout\n"), std::string::npos);
}

TEST_F(Transport, TcpReplyInSegmentsIsReadWholeWithoutWaitingForClose) {
    // A 300-byte payload is sent as a first 100 bytes, then the rest 200 ms later.
    const Bytes reply = deviceReply(0x0101, Bytes(300, 0x42));
    std::atomic<bool> done{false};
    std::thread device([&] {
        const int fd = connectTo(kLoopback, kPcTcpPort);
        send(fd, reply.data(), 100, 0);
        std::this_thread::sleep_for(200ms);
        send(fd, reply.data() + 100, reply.size() - 100, 0);
        while (!done) std::this_thread::sleep_for(10ms);  // stays open: the reader must not wait for close
        close(fd);
    });
    uint8_t buffer[kExchangeBufferSize];
    const auto start = std::chrono::steady_clock::now();
    const int n = DataRead(1, buffer, sizeof buffer);
    const auto took = std::chrono::steady_clock::now() - start;
    done = true;
    device.join();
    ASSERT_EQ(n, static_cast<int>(reply.size()));
    // Finishing well under a second shows the read joined the segments by length, without running
    // into its timeout or waiting for the peer to close.
    EXPECT_LT(took, 900ms);
    CommandSet set;
    int32_t consumed = 0;
    // The record decodes whole with its 300 bytes; its data is allocated by the decoder and is
    // released with IptvFree.
    ASSERT_EQ(IptvDecodeRecord(1, buffer, n, 0, &set, &consumed), 1);
    EXPECT_EQ(set.code, 0x0101);
    EXPECT_EQ(set.length, 300);
    IptvFree(set.data);
}

TEST_F(Transport, SilentHalfOpenPeerCannotHoldTheRead) {
    // The connection is accepted but never sends, and the read still returns 0 within the timeout
    // instead of blocking on it.
    const int fd = connectTo(kLoopback, kPcTcpPort);
    uint8_t buffer[kExchangeBufferSize];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DataRead(1, buffer, sizeof buffer), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    close(fd);
}

TEST_F(Transport, StopWaitsForTheExchangeAndTwiceIsHarmless) {
    std::atomic<bool> stopped{false};
    // The test thread holds the lock that an exchange would hold; deinit must block until it is
    // released, and the 100 ms pause checks that it has not finished.
    IptvDataIoLock();
    std::thread stopper([&] {
        IptvNetworkDeinit();
        stopped = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(stopped);
    IptvDataIoUnlock();
    stopper.join();
    EXPECT_TRUE(stopped);
    // A second stop must do nothing. started is cleared so TearDown does not stop the network a
    // third time.
    IptvNetworkDeinit();
    started = false;
    uint8_t buffer[16];
    EXPECT_EQ(DataRead(0, buffer, sizeof buffer), 0);  // closed sockets fail the wait, never block
}

// A device that answers direct requests on 127.0.0.1:9001 as told.
struct FakeDevice {
    // sources: per reply, the address it is sent from (default the PC's own, 127.0.0.1).
    explicit FakeDevice(std::vector<Bytes> replies, std::vector<std::array<uint8_t, 4>> sources = {})
        : listener(bound(SOCK_STREAM, kDeviceTcpPort)) {
        // The thread copies replies and sources. If no request arrives within 3 s it sends nothing
        // and received stays 0. Otherwise it reads one request, closes that connection, and sends
        // each reply on its own new connection to the PC's reply port.
        worker = std::thread([this, replies, sources] {
            if (!readable(listener, 3000)) return;
            const int request = accept(listener, nullptr, nullptr);
            uint8_t packet[256];
            received = static_cast<int>(recv(request, packet, sizeof packet, 0));
            close(request);
            for (size_t k = 0; k < replies.size(); ++k) {
                const Bytes& reply = replies[k];
                const int fd = connectTo(kLoopback, kPcTcpPort, k < sources.size() ? sources[k].data() : kLoopback);
                send(fd, reply.data(), reply.size(), 0);
                close(fd);
            }
        });
    }
    // The worker is joined before the listener is closed, because the worker still accepts on it.
    ~FakeDevice() {
        worker.join();
        close(listener);
    }
    int listener;
    std::atomic<int> received{0};
    std::thread worker;
};

TEST_F(Transport, ExchangeSkipsForeignRepliesAndReportsSilence) {
    const uint8_t request[1] = {0};
    CommandSet set;
    set.code = 257;
    set.data = const_cast<uint8_t*>(request);
    set.length = 1;
    {
        // The code-300 reply arrives first and must be passed over; the 258 reply that follows is
        // the one returned.
        FakeDevice device({deviceReply(300, {9}), deviceReply(258, {7, 7})});
        CommandSet reply;
        ASSERT_EQ(IptvExchange(kLoopback, &set, &reply, 258, 1), 0);
        EXPECT_EQ(reply.code, 258);
        EXPECT_EQ(reply.length, 2);
        IptvFree(reply.data);
    }
    {
        // A reply with code 0xFFFE makes the exchange fail with no data and logs result -2, while
        // silence, in the next block, logs -1.
        FakeDevice device({deviceReply(0xFFFE, {1})});
        CommandSet reply;
        EXPECT_EQ(IptvExchange(kLoopback, &set, &reply, 258, 1), -1);
        EXPECT_EQ(reply.data, nullptr);
        EXPECT_NE(logText().find("command result: -2\n"), std::string::npos);
    }
    {
        FakeDevice device({});
        CommandSet reply;
        EXPECT_EQ(IptvExchange(kLoopback, &set, &reply, 258, 1), -1);
        EXPECT_NE(logText().find("command result: -1\n"), std::string::npos);
    }
}

// Another program's reply with the expected code, sent to our port from another address, is not
// this request's answer: the direct reply must come from the device asked.
TEST_F(Transport, DirectReplyIsTakenOnlyFromTheAddressAsked) {
    const uint8_t request[1] = {0};
    CommandSet set;
    set.code = 257;
    set.data = const_cast<uint8_t*>(request);
    set.length = 1;
    const std::array<uint8_t, 4> elsewhere{127, 0, 0, 77};
    const std::array<uint8_t, 4> asked{127, 0, 0, 1};
    {
        // The wrong-source reply is sent first, so a reply of length 2 proves it was dropped and
        // the later one from the asked address was taken.
        FakeDevice device({deviceReply(258, {6, 6, 6}), deviceReply(258, {7, 7})}, {elsewhere, asked});
        CommandSet reply;
        ASSERT_EQ(IptvExchange(kLoopback, &set, &reply, 258, 1), 0);
        EXPECT_EQ(reply.length, 2) << "the reply from 127.0.0.77 was taken";
        IptvFree(reply.data);
    }
    EXPECT_NE(logText().find("reply from 127.0.0.77 dropped"), std::string::npos);
    {
        FakeDevice device({deviceReply(258, {6, 6, 6})}, {elsewhere});
        CommandSet reply;
        EXPECT_EQ(IptvExchange(kLoopback, &set, &reply, 258, 1), -1);
        // When nothing acceptable arrives, the reply's code is set to kCodeNoReply.
        EXPECT_EQ(reply.code, kCodeNoReply);
    }
    {
        // A device given a new address may answer from there while that command runs.
        const IptvDirectReplyAlsoFrom moved(elsewhere.data());
        FakeDevice device({deviceReply(258, {6, 6, 6})}, {elsewhere});
        CommandSet reply;
        ASSERT_EQ(IptvExchange(kLoopback, &set, &reply, 258, 1), 0);
        EXPECT_EQ(reply.length, 3);
        IptvFree(reply.data);
    }
}

// A second program that cannot have the reply ports must not run on without them, nor keep one.
TEST_F(Transport, StartFailsNamingThePortAnotherProgramHolds) {
    // The fixture's network is stopped first, so only the listener opened for each case holds a
    // reply port.
    IptvNetworkDeinit();
    started = false;
    struct Case {
        int type;
        uint16_t port;
        const char* named;
    };
    // Each case blocks one of the two reply ports. Startup must return -1, and its error text must
    // name both ports and, in parentheses, the protocol and port that could not be had.
    for (const Case& c : {Case{SOCK_STREAM, kPcTcpPort, "(TCP 9011: "}, Case{SOCK_DGRAM, kPcUdpPort, "(UDP 9012: "}}) {
        int error = 0;
        const int other = c.type == SOCK_STREAM ? platform::OpenTcpListener(c.port, 1, &error)
                                                : platform::OpenUdpListener(c.port, 0, &error);
        ASSERT_NE(other, platform::kInvalidSocket) << c.named;
        EXPECT_EQ(IptvNetworkInit(kLoopback), -1) << c.named;
        const std::string text = IptvNetworkStartError();
        EXPECT_NE(text.find("the device reply ports 9011/9012 are in use by another program"), std::string::npos)
            << text;
        EXPECT_NE(text.find(c.named), std::string::npos) << text;
        platform::CloseSocket(other);
        // Nothing half-open is left behind: both ports are free again.
        const int tcp = platform::OpenTcpListener(kPcTcpPort, 1, &error);
        const int udp = platform::OpenUdpListener(kPcUdpPort, 0, &error);
        EXPECT_NE(tcp, platform::kInvalidSocket) << c.named;
        EXPECT_NE(udp, platform::kInvalidSocket) << c.named;
        platform::CloseSocket(tcp);
        platform::CloseSocket(udp);
    }
    // With both ports free, startup succeeds and clears the earlier error text.
    ASSERT_EQ(IptvNetworkInit(kLoopback), 0);
    started = true;
    EXPECT_EQ(IptvNetworkStartError(), "");
}

}  // namespace
