// Socket transport: the PC's network identity, the two reply sockets, one packet per send/receive.
#pragma once
#include <cstdint>
#include <string>

// Must be called before the transport sends or reads (key 32 bytes, IV 16 bytes).
// Returns false (and changes nothing) on a wrong length.
bool IptvSetCipher(const std::string& key, const std::string& iv);

void IptvNetworkInit(const uint8_t localIp[4]);
void IptvNetworkInitDefault();
void IptvNetworkDeinit();
void IptvSetBroadcastIp(const uint8_t address[4]);
void IptvSetSubnetMask(const uint8_t mask[4]);
void IptvGetLocalIp(uint8_t out[4]);
void IptvGetSubnetMask(uint8_t out[4]);
void IptvGetBroadcastIp(uint8_t out[4]);
void IptvDataIoLock();
void IptvDataIoUnlock();

void DataWrite(const uint8_t targetIp[4], int useTcp, const uint8_t* payload, int payloadLength);
// Waits up to 1 s for one packet; returns its length, 0 when nothing came, negative on a read error.
int DataRead(int useTcp, uint8_t* buffer, int bufferSize);

// Size the UDP reply socket's receive buffer (a broadcast may draw thousands of replies at once).
constexpr int kUdpReceiveBufferBytes = 8 * 1024 * 1024;
constexpr int kExchangeBufferSize = 1500;
