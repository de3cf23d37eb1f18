// Socket transport: the PC's network identity, the two reply sockets, one packet per send/receive.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Must be called before the transport sends or reads (key 32 bytes, IV 16 bytes).
// Returns false (and changes nothing) on a wrong length.
bool IptvSetCipher(const std::string& key, const std::string& iv);

// Both return 0 when the two reply sockets (TCP 9011, UDP 9012) are open, else -1 with both
// closed: without its reply ports a program would take other programs' replies or none at all.
int IptvNetworkInit(const uint8_t localIp[4]);
int IptvNetworkInitDefault();
// Why the last start failed, naming the port ("the device reply ports 9011/9012 are in use by another
// program (TCP 9011: Address already in use)"); empty after a successful start.
std::string IptvNetworkStartError();
// How that text begins when another program holds the ports (on this PC, often corvane-server).
inline constexpr char kReplyPortsInUse[] = "the device reply ports 9011/9012 are in use by another program";
void IptvNetworkDeinit();
void IptvSetBroadcastIp(const uint8_t address[4]);
void IptvSetSubnetMask(const uint8_t mask[4]);
void IptvGetLocalIp(uint8_t out[4]);
void IptvGetSubnetMask(uint8_t out[4]);
void IptvGetBroadcastIp(uint8_t out[4]);
void IptvDataIoLock();
void IptvDataIoUnlock();

// False when nothing went out (no route, refused connection, no socket): the caller must not wait as
// if it had been sent.
bool DataWrite(const uint8_t targetIp[4], int useTcp, const uint8_t* payload, int payloadLength);
// DataWrite in two steps, so the cipher's work for the next request can be done while an earlier
// reply is awaited: the encoded record sealed in this PC's envelope, then sent.
struct SealedPacket {
    std::vector<uint8_t> bytes;
    int length = 0;  // of bytes; 0 or less: sealing failed
    int useTcp = 1;
};
bool DataSeal(int useTcp, const uint8_t* payload, int payloadLength, SealedPacket& packet);
bool DataWriteSealed(const uint8_t targetIp[4], const SealedPacket& packet);
// Waits up to 1 s for one packet; returns its length, 0 when nothing came, negative on a read error.
int DataRead(int useTcp, uint8_t* buffer, int bufferSize);
// The same with its own bound. With expectedPeer, a TCP connection from any other address (but
// otherPeer, when given) is closed unread and the wait goes on: a direct reply comes from the device
// that was asked.
int DataReadWithin(int useTcp, uint8_t* buffer, int bufferSize, int timeoutMs, const uint8_t* expectedPeer = nullptr,
                   const uint8_t* otherPeer = nullptr);

// Size the UDP reply socket's receive buffer (a broadcast may draw thousands of replies at once).
constexpr int kUdpReceiveBufferBytes = 8 * 1024 * 1024;
constexpr int kExchangeBufferSize = 1500;
