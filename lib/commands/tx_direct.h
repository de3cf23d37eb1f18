// Transmitter commands by IPv4 address over TCP. Codes below 256 mirror the receiver's; from 256 up
// the same code means something else on a transmitter. Every call returns 0 or -1 and writes its
// outputs only on success.
#pragma once
#include <cstdint>

int IptvTxDirectSetDhcpMode(const uint8_t target[4], int mode);  // 1 on, anything else off
int IptvTxDirectSetIpAddress(const uint8_t target[4], const uint8_t ipSettings[12]);
int IptvTxDirectSetGroupId(const uint8_t target[4], uint16_t groupId);
int IptvTxDirectSetUartBaudrate(const uint8_t target[4], int baud);
int IptvTxDirectSetMacAddress(const uint8_t target[4], const uint8_t mac[6]);
int IptvTxDirectGetLanStatus(const uint8_t target[4], int* out);
int IptvTxDirectGetVideoHdcpMode(const uint8_t target[4], int* out);
int IptvTxDirectGetVideoLockMode(const uint8_t target[4], int* out);
int IptvTxDirectGetGroupId(const uint8_t target[4], uint16_t* out);
int IptvTxDirectGetDhcpMode(const uint8_t target[4], int* out);
int IptvTxDirectGetUartBaudrate(const uint8_t target[4], int* out);
int IptvTxDirectGetIpAddress(const uint8_t target[4], uint8_t out[12]);  // -1 also on a non-zero status byte
int IptvTxDirectGetMacAddress(const uint8_t target[4], uint8_t out[6]);
int IptvTxDirectSetDeviceName(const uint8_t target[4], const uint8_t name[32]);
int IptvTxDirectGetDeviceName(const uint8_t target[4], uint8_t out[32]);
int IptvTxDirectFactoryReset(const uint8_t target[4]);
int IptvTxDirectGetUpgradeState(const uint8_t target[4], int* out);
int IptvTxDirectSetStreamingMode(const uint8_t target[4], int mode);
int IptvTxDirectGetStreamingMode(const uint8_t target[4], int* out);
int IptvTxDirectReboot(const uint8_t target[4]);

// Resolution class (selector and downscale mode): 0 Full HD, 1 HD, 2 SD.
int IptvTxDirectSetVideoBitrate(const uint8_t target[4], uint8_t selector, uint16_t kbps);
int IptvTxDirectSetStreamOutputPath(const uint8_t target[4], int path);  // low byte sent
int IptvTxDirectSetDownscaleMode(const uint8_t target[4], uint8_t selector, uint8_t mode);
int IptvTxDirectGetVideoBitrate(const uint8_t target[4], uint8_t selector, uint16_t* out);
int IptvTxDirectGetStreamOutputPath(const uint8_t target[4], int* out);
int IptvTxDirectGetDownscaleMode(const uint8_t target[4], int* fullHdMode, int* hdMode);
// Bytes 0-31 the transmitter's firmware version, bytes 32-63 the encoder's.
int IptvTxDirectGetFirmwareVersion(const uint8_t target[4], uint8_t out[64]);

// Offered by the library, called by nothing in the application; same forms as the receiver's.
int IptvTxDirectCommand11(const uint8_t target[4], const uint8_t buffer[16]);
int IptvTxDirectCommand41(const uint8_t target[4], uint8_t out[12]);
int IptvTxDirectCommand43(const uint8_t target[4], const uint8_t buffer[16]);
int IptvTxDirectCommand45(const uint8_t target[4], uint8_t out[16]);
int IptvTxDirectCommand51(const uint8_t target[4], uint16_t value);
int IptvTxDirectCommand53(const uint8_t target[4], uint16_t* out);
int IptvTxDirectCommand498(const uint8_t target[4], const uint8_t* bytes, int count);
int IptvTxDirectCommand500(const uint8_t target[4], uint8_t** out, int* countOut);

// Output of IptvTxDirectCommand259.
struct TxBlockRecord {
    uint8_t head[4];                // reply bytes 1-4
    uint8_t firstBlock[128];        // reply bytes 6-133
    int32_t furtherCount;           // blocks copied into furtherBlocks, 0 to 4
    uint8_t furtherBlocks[4][128];  // reply blocks 2 to 1 + furtherCount
};
// -1 on a non-zero status byte, a block count of 0 (head is then already written), or a count
// larger than the blocks the reply holds.
int IptvTxDirectCommand259(const uint8_t target[4], TxBlockRecord* out);
