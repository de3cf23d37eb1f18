// Receiver rows: code, payload shape, reply positions.
#include "commands/rx_direct.h"

#include "commands/direct_command.h"
#include "net/exchange.h"

namespace {
constexpr DirectFamily kRx = DirectFamily::Rx;
}

int IptvRxDirectSetDhcpMode(const uint8_t target[4], int mode) { return DirectSendFlag(kRx, target, 1, mode); }
int IptvRxDirectSetIpAddress(const uint8_t target[4], const uint8_t ipSettings[12]) {
    const IptvDirectReplyAlsoFrom newAddress(ipSettings);  // the device may answer from its new address
    return DirectSendBytes(kRx, target, 3, ipSettings, 12);
}
int IptvRxDirectSetGroupId(const uint8_t target[4], uint16_t groupId) { return DirectSendU16(kRx, target, 5, groupId); }
int IptvRxDirectSetUartBaudrate(const uint8_t target[4], int baud) {
    return DirectSendU32(kRx, target, 7, static_cast<uint32_t>(baud));
}
int IptvRxDirectSetMacAddress(const uint8_t target[4], const uint8_t mac[6]) {
    return DirectSendBytes(kRx, target, 9, mac, 6);
}
int IptvRxDirectGetLanStatus(const uint8_t target[4], int* out) { return DirectGetByte(kRx, target, 13, 1, out); }
int IptvRxDirectGetVideoHdcpMode(const uint8_t target[4], int* out) { return DirectGetByte(kRx, target, 15, 1, out); }
int IptvRxDirectGetVideoLockMode(const uint8_t target[4], int* out) { return DirectGetByte(kRx, target, 17, 1, out); }
int IptvRxDirectGetGroupId(const uint8_t target[4], uint16_t* out) { return DirectGetU16(kRx, target, 19, 1, out); }
int IptvRxDirectGetDhcpMode(const uint8_t target[4], int* out) { return DirectGetByte(kRx, target, 21, 1, out); }
int IptvRxDirectGetUartBaudrate(const uint8_t target[4], int* out) { return DirectGetU32(kRx, target, 23, 1, out); }
int IptvRxDirectGetIpAddress(const uint8_t target[4], uint8_t out[12]) {
    return DirectGetBytesAfterStatus(kRx, target, 25, 12, out);
}
int IptvRxDirectGetMacAddress(const uint8_t target[4], uint8_t out[6]) {
    return DirectGetBytes(kRx, target, 27, 1, 6, out);
}
int IptvRxDirectSetDeviceName(const uint8_t target[4], const uint8_t name[32]) {
    return DirectSendBytes(kRx, target, 29, name, 32);
}
int IptvRxDirectGetDeviceName(const uint8_t target[4], uint8_t out[32]) {
    return DirectGetBytes(kRx, target, 31, 0, 32, out);
}
int IptvRxDirectFactoryReset(const uint8_t target[4]) { return DirectSendByte(kRx, target, 35, 0); }
int IptvRxDirectGetUpgradeState(const uint8_t target[4], int* out) { return DirectGetByte(kRx, target, 39, 0, out); }
int IptvRxDirectSetStreamingMode(const uint8_t target[4], int mode) { return DirectSendFlag(kRx, target, 47, mode); }
int IptvRxDirectGetStreamingMode(const uint8_t target[4], int* out) { return DirectGetFlag(kRx, target, 49, 0, out); }
int IptvRxDirectReboot(const uint8_t target[4]) { return DirectSendByte(kRx, target, 240, 0); }
int IptvRxDirectSetScreenMode(const uint8_t target[4], int mode) { return DirectSendFlag(kRx, target, 257, mode); }
int IptvRxDirectGetScreenMode(const uint8_t target[4], int* out) { return DirectGetByte(kRx, target, 261, 1, out); }
int IptvRxDirectGetTxIpAddress(const uint8_t target[4], uint8_t out[4]) {
    return DirectGetBytes(kRx, target, 263, 0, 4, out);
}
int IptvRxDirectSetInfoDisplayMode(const uint8_t target[4], int mode) {
    return DirectSendByte(kRx, target, 265, static_cast<uint8_t>(mode));
}
int IptvRxDirectGetInfoDisplayMode(const uint8_t target[4], int* out) {
    return DirectGetByte(kRx, target, 267, 0, out);
}
int IptvRxDirectGetFirmwareVersion(const uint8_t target[4], uint8_t out[32]) {
    return DirectGetBytes(kRx, target, 269, 0, 32, out);
}

int IptvRxDirectCommand11(const uint8_t target[4], const uint8_t buffer[16]) {
    return DirectSendBytes(kRx, target, 11, buffer, 16);
}
int IptvRxDirectCommand41(const uint8_t target[4], uint8_t out[12]) {
    return DirectGetBytes(kRx, target, 41, 0, 12, out);
}
int IptvRxDirectCommand43(const uint8_t target[4], const uint8_t buffer[16]) {
    return DirectSendBytes(kRx, target, 43, buffer, 16);
}
int IptvRxDirectCommand45(const uint8_t target[4], uint8_t out[16]) {
    return DirectGetBytes(kRx, target, 45, 0, 16, out);
}
int IptvRxDirectCommand51(const uint8_t target[4], uint16_t value) {
    return DirectSendByte(kRx, target, 51, static_cast<uint8_t>(value));
}
int IptvRxDirectCommand53(const uint8_t target[4], uint16_t* out) {
    return DirectGetByteAsU16(kRx, target, 53, 1, out);
}
int IptvRxDirectCommand259(const uint8_t target[4], int* out) { return DirectGetByte(kRx, target, 259, 1, out); }
int IptvRxDirectCommand498(const uint8_t target[4], const uint8_t* bytes, int count) {
    return DirectSendBlock(kRx, target, 498, bytes, count);
}
int IptvRxDirectCommand500(const uint8_t target[4], uint8_t** out, int* countOut) {
    return DirectGetBlock(kRx, target, 500, out, countOut);
}
