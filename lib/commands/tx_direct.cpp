// Transmitter rows: code, payload shape, reply positions. From 256 up they differ from the receiver's.
#include "commands/tx_direct.h"

#include <cstring>

#include "commands/direct_command.h"
#include "net/exchange.h"

namespace {
constexpr DirectFamily kTx = DirectFamily::Tx;
constexpr int32_t kBlockBytes = 128;
constexpr int32_t kMaxFurtherBlocks = 4;
constexpr int32_t kFirstBlockOffset = 6;
}  // namespace

int IptvTxDirectSetDhcpMode(const uint8_t target[4], int mode) { return DirectSendFlag(kTx, target, 1, mode); }
int IptvTxDirectSetIpAddress(const uint8_t target[4], const uint8_t ipSettings[12]) {
    const IptvDirectReplyAlsoFrom newAddress(ipSettings);  // the device may answer from its new address
    return DirectSendBytes(kTx, target, 3, ipSettings, 12);
}
int IptvTxDirectSetGroupId(const uint8_t target[4], uint16_t groupId) { return DirectSendU16(kTx, target, 5, groupId); }
int IptvTxDirectSetUartBaudrate(const uint8_t target[4], int baud) {
    return DirectSendU32(kTx, target, 7, static_cast<uint32_t>(baud));
}
int IptvTxDirectSetMacAddress(const uint8_t target[4], const uint8_t mac[6]) {
    return DirectSendBytes(kTx, target, 9, mac, 6);
}
int IptvTxDirectGetLanStatus(const uint8_t target[4], int* out) { return DirectGetByte(kTx, target, 13, 1, out); }
int IptvTxDirectGetVideoHdcpMode(const uint8_t target[4], int* out) { return DirectGetByte(kTx, target, 15, 1, out); }
int IptvTxDirectGetVideoLockMode(const uint8_t target[4], int* out) { return DirectGetByte(kTx, target, 17, 1, out); }
int IptvTxDirectGetGroupId(const uint8_t target[4], uint16_t* out) { return DirectGetU16(kTx, target, 19, 1, out); }
int IptvTxDirectGetDhcpMode(const uint8_t target[4], int* out) { return DirectGetByte(kTx, target, 21, 1, out); }
int IptvTxDirectGetUartBaudrate(const uint8_t target[4], int* out) { return DirectGetU32(kTx, target, 23, 1, out); }
int IptvTxDirectGetIpAddress(const uint8_t target[4], uint8_t out[12]) {
    return DirectGetBytesAfterStatus(kTx, target, 25, 12, out);
}
int IptvTxDirectGetMacAddress(const uint8_t target[4], uint8_t out[6]) {
    return DirectGetBytes(kTx, target, 27, 1, 6, out);
}
int IptvTxDirectSetDeviceName(const uint8_t target[4], const uint8_t name[32]) {
    return DirectSendBytes(kTx, target, 29, name, 32);
}
int IptvTxDirectGetDeviceName(const uint8_t target[4], uint8_t out[32]) {
    return DirectGetBytes(kTx, target, 31, 0, 32, out);
}
int IptvTxDirectFactoryReset(const uint8_t target[4]) { return DirectSendByte(kTx, target, 35, 0); }
int IptvTxDirectGetUpgradeState(const uint8_t target[4], int* out) { return DirectGetByte(kTx, target, 39, 0, out); }
int IptvTxDirectSetStreamingMode(const uint8_t target[4], int mode) { return DirectSendFlag(kTx, target, 47, mode); }
int IptvTxDirectGetStreamingMode(const uint8_t target[4], int* out) { return DirectGetFlag(kTx, target, 49, 0, out); }
int IptvTxDirectReboot(const uint8_t target[4]) { return DirectSendByte(kTx, target, 240, 0); }

int IptvTxDirectSetVideoBitrate(const uint8_t target[4], uint8_t selector, uint16_t kbps) {
    const uint8_t pBuffer[3] = {selector, static_cast<uint8_t>(kbps >> 8), static_cast<uint8_t>(kbps)};
    return DirectSendBytes(kTx, target, 257, pBuffer, sizeof pBuffer);
}
int IptvTxDirectSetStreamOutputPath(const uint8_t target[4], int path) {
    return DirectSendByte(kTx, target, 261, static_cast<uint8_t>(path));
}
int IptvTxDirectSetDownscaleMode(const uint8_t target[4], uint8_t selector, uint8_t mode) {
    const uint8_t pBuffer[2] = {selector, mode};
    return DirectSendBytes(kTx, target, 263, pBuffer, sizeof pBuffer);
}
int IptvTxDirectGetVideoBitrate(const uint8_t target[4], uint8_t selector, uint16_t* out) {
    return DirectGetU16(kTx, target, 265, 1, out, selector);
}
int IptvTxDirectGetStreamOutputPath(const uint8_t target[4], int* out) {
    return DirectGetByte(kTx, target, 267, 1, out);
}
int IptvTxDirectGetDownscaleMode(const uint8_t target[4], int* fullHdMode, int* hdMode) {
    return DirectGetTwoBytes(kTx, target, 269, 1, fullHdMode, hdMode);
}
int IptvTxDirectGetFirmwareVersion(const uint8_t target[4], uint8_t out[64]) {
    return DirectGetBytes(kTx, target, 271, 0, 64, out);
}

int IptvTxDirectCommand11(const uint8_t target[4], const uint8_t buffer[16]) {
    return DirectSendBytes(kTx, target, 11, buffer, 16);
}
int IptvTxDirectCommand41(const uint8_t target[4], uint8_t out[12]) {
    return DirectGetBytes(kTx, target, 41, 0, 12, out);
}
int IptvTxDirectCommand43(const uint8_t target[4], const uint8_t buffer[16]) {
    return DirectSendBytes(kTx, target, 43, buffer, 16);
}
int IptvTxDirectCommand45(const uint8_t target[4], uint8_t out[16]) {
    return DirectGetBytes(kTx, target, 45, 0, 16, out);
}
int IptvTxDirectCommand51(const uint8_t target[4], uint16_t value) {
    return DirectSendByte(kTx, target, 51, static_cast<uint8_t>(value));
}
int IptvTxDirectCommand53(const uint8_t target[4], uint16_t* out) {
    return DirectGetByteAsU16(kTx, target, 53, 1, out);
}
int IptvTxDirectCommand498(const uint8_t target[4], const uint8_t* bytes, int count) {
    return DirectSendBlock(kTx, target, 498, bytes, count);
}
int IptvTxDirectCommand500(const uint8_t target[4], uint8_t** out, int* countOut) {
    return DirectGetBlock(kTx, target, 500, out, countOut);
}

int IptvTxDirectCommand259(const uint8_t target[4], TxBlockRecord* out) {
    const uint8_t request = 0;
    return DirectRun(kTx, target, 259, &request, 1, [&](const uint8_t* data, int32_t length) {
        if (!ReplyHolds(length, 0, kFirstBlockOffset) || data[0] != 0) return false;
        const int32_t blocks = data[5];
        if (blocks == 0) {
            // The device's answer to "no blocks" still carries the head, and callers see it.
            std::memcpy(out->head, data + 1, sizeof out->head);
            return false;
        }
        if (!ReplyHolds(length, kFirstBlockOffset, blocks * kBlockBytes)) return false;
        std::memcpy(out->head, data + 1, sizeof out->head);
        std::memcpy(out->firstBlock, data + kFirstBlockOffset, kBlockBytes);
        const int32_t further = blocks - 1 < kMaxFurtherBlocks ? blocks - 1 : kMaxFurtherBlocks;
        out->furtherCount = further;
        for (int32_t k = 0; k < further; ++k)
            std::memcpy(out->furtherBlocks[k], data + kFirstBlockOffset + kBlockBytes * (k + 1), kBlockBytes);
        return true;
    });
}
