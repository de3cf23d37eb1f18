// The simulator's own sockets (the device side): wildcard listeners, replies sent from a device's
// own address so the PC sees one sender per device.
#pragma once
#include <cstdint>
#include <string>

#include "sim_types.h"

int SimOpenUdp(uint16_t port, int bufferBytes, std::string* error);
int SimOpenTcpListener(uint16_t port, int backlog, std::string* error);
void SimClose(int fd);
// Bounded wait; false on time-out or error (EINTR retried).
bool SimWaitReadable(int fd, int timeoutMs);
// One datagram; `to` is the address it was sent to (a device's, or a broadcast). -1 on error.
int SimReceiveDatagram(int fd, uint8_t* buffer, int size, SimIpv4* from, SimIpv4* to);
// Sends from `source` when that address is local, else from whatever the route picks. Retries a
// full queue (EAGAIN, ENOBUFS) for a bounded time.
bool SimSendDatagram(int fd, const SimIpv4& source, const SimIpv4& to, uint16_t port, const uint8_t* bytes, int count);
// Accepts one connection, with the peer's and our own end's addresses. -1 on error.
int SimAccept(int listener, SimIpv4* peer, SimIpv4* local);
// > 0 bytes, 0 closed, -1 error, -2 time-out.
int SimReadSome(int fd, uint8_t* buffer, int size, int timeoutMs);
// Opens a connection from `source` (when local) to to:port, sends everything, closes.
bool SimSendTcp(const SimIpv4& source, const SimIpv4& to, uint16_t port, const uint8_t* bytes, int count,
                int timeoutMs);
