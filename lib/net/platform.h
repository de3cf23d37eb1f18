// The only place that speaks to the operating system's sockets and adapter list.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "net/network_adapter.h"

namespace platform {

constexpr int kInvalidSocket = -1;

enum class WaitResult { Ready, Timeout, Error };
// Waits for readability (or writability) with a bound; retries on EINTR with the time left.
WaitResult WaitSocket(int fd, bool forWrite, int timeoutMs);

int OpenTcpListener(uint16_t port, int backlog, int* error);
// Without address reuse, so a second program's bind of the same port fails instead of sharing it.
int OpenUdpListener(uint16_t port, int receiveBufferBytes, int* error);
void CloseSocket(int fd);
int LastError();

// Connects with a bound on the wait; returns the socket or kInvalidSocket.
int ConnectTcp(const uint8_t address[4], uint16_t port, int timeoutMs, int* waitResult);
// UDP socket with SO_BROADCAST connected to the destination.
int ConnectUdp(const uint8_t address[4], uint16_t port);
// Sends every byte (loops on short writes); false on failure or when the peer takes nothing for stallMs.
bool SendAll(int fd, const uint8_t* bytes, int count, int stallMs = 1000);
// peer (optional) receives the connecting side's IPv4 address; why (optional) tells a time-out from
// an error when no connection came. Connections are accepted non-blocking.
int AcceptWithin(int listener, int timeoutMs, uint8_t peer[4] = nullptr, WaitResult* why = nullptr);
// Text of an error number (strerror).
std::string ErrorText(int error);
// One read with a bound on a non-blocking socket; returns bytes, 0 on orderly close, -1 on error, -2 on
// time-out.
int ReadSome(int fd, uint8_t* buffer, int size, int timeoutMs);
int ReceiveDatagram(int fd, uint8_t* buffer, int size);

// First IPv4 address of this host's name; false when it has none.
bool HostNameAddress(uint8_t out[4], std::vector<std::string>* allAddresses);

// Network adapters in interface-index order (empty when the list cannot be read).
std::vector<NetworkAdapter> ListAdapters();

}  // namespace platform
