// Receiver commands by IPv4 address over TCP. Every call returns 0 or -1 and writes its outputs
// only on success; codes from 256 up are receiver-specific (see tx_direct.h for the transmitter's).
#pragma once
#include <cstdint>

int IptvRxDirectSetDhcpMode(const uint8_t target[4], int mode);                       // 1 on, anything else off
int IptvRxDirectSetIpAddress(const uint8_t target[4], const uint8_t ipSettings[12]);  // address, mask, gateway
int IptvRxDirectSetGroupId(const uint8_t target[4], uint16_t groupId);
int IptvRxDirectSetUartBaudrate(const uint8_t target[4], int baud);
int IptvRxDirectSetMacAddress(const uint8_t target[4], const uint8_t mac[6]);
int IptvRxDirectGetLanStatus(const uint8_t target[4], int* out);
int IptvRxDirectGetVideoHdcpMode(const uint8_t target[4], int* out);
int IptvRxDirectGetVideoLockMode(const uint8_t target[4], int* out);
int IptvRxDirectGetGroupId(const uint8_t target[4], uint16_t* out);
int IptvRxDirectGetDhcpMode(const uint8_t target[4], int* out);
int IptvRxDirectGetUartBaudrate(const uint8_t target[4], int* out);
int IptvRxDirectGetIpAddress(const uint8_t target[4], uint8_t out[12]);  // -1 also on a non-zero status byte
int IptvRxDirectGetMacAddress(const uint8_t target[4], uint8_t out[6]);
int IptvRxDirectSetDeviceName(const uint8_t target[4], const uint8_t name[32]);
int IptvRxDirectGetDeviceName(const uint8_t target[4], uint8_t out[32]);
int IptvRxDirectFactoryReset(const uint8_t target[4]);
int IptvRxDirectGetUpgradeState(const uint8_t target[4], int* out);
int IptvRxDirectSetStreamingMode(const uint8_t target[4], int mode);  // 1 multicast, anything else unicast
int IptvRxDirectGetStreamingMode(const uint8_t target[4], int* out);  // 0 or 1
int IptvRxDirectReboot(const uint8_t target[4]);
int IptvRxDirectSetScreenMode(const uint8_t target[4], int mode);  // 1 on, anything else off
int IptvRxDirectGetScreenMode(const uint8_t target[4], int* out);
int IptvRxDirectGetTxIpAddress(const uint8_t target[4], uint8_t out[4]);
int IptvRxDirectSetInfoDisplayMode(const uint8_t target[4], int mode);  // 0 auto, 1 on, 2 off; low byte sent
int IptvRxDirectGetInfoDisplayMode(const uint8_t target[4], int* out);
int IptvRxDirectGetFirmwareVersion(const uint8_t target[4], uint8_t out[32]);

// Offered by the library, called by nothing in the application.
int IptvRxDirectCommand11(const uint8_t target[4], const uint8_t buffer[16]);
int IptvRxDirectCommand41(const uint8_t target[4], uint8_t out[12]);
int IptvRxDirectCommand43(const uint8_t target[4], const uint8_t buffer[16]);
int IptvRxDirectCommand45(const uint8_t target[4], uint8_t out[16]);
int IptvRxDirectCommand51(const uint8_t target[4], uint16_t value);  // low byte sent
int IptvRxDirectCommand53(const uint8_t target[4], uint16_t* out);
int IptvRxDirectCommand259(const uint8_t target[4], int* out);
// Sends count (4 bytes big-endian) and the bytes; count 0 or no bytes sends nothing and returns 0.
int IptvRxDirectCommand498(const uint8_t target[4], const uint8_t* bytes, int count);
// Reads a counted block. On success *out is a new IptvMalloc block of *countOut bytes (the caller
// frees it with IptvFree), or nullptr with 0 for an empty block; on failure nullptr and 0.
int IptvRxDirectCommand500(const uint8_t target[4], uint8_t** out, int* countOut);
