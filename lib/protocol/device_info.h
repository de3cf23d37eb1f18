// One device as discovery reports it, and counted arrays of them. The 52-byte layout is part of the
// type: pages copy and compare whole entries.
#pragma once
#include <cstddef>
#include <cstdint>

struct DeviceInfo {
    uint8_t name[32];      // UTF-8, zero-padded; no terminator when all 32 bytes are used
    uint8_t ipAddress[4];  // first octet first
    uint16_t commandPort;  // host order
    uint16_t groupId;      // host order
    uint8_t deviceType;    // 0 RX, 1 TX
    uint8_t statusBytes[3];
    uint8_t macAddress[6];
    uint16_t deviceId;  // host order, 0..255 from the reply
};

static_assert(sizeof(DeviceInfo) == 52);
static_assert(offsetof(DeviceInfo, ipAddress) == 32);
static_assert(offsetof(DeviceInfo, commandPort) == 36);
static_assert(offsetof(DeviceInfo, groupId) == 38);
static_assert(offsetof(DeviceInfo, deviceType) == 40);
static_assert(offsetof(DeviceInfo, statusBytes) == 41);
static_assert(offsetof(DeviceInfo, macAddress) == 44);
static_assert(offsetof(DeviceInfo, deviceId) == 50);

struct DeviceArray {
    DeviceInfo* entries = nullptr;
    int32_t entryCount = 0;
    int32_t capacity = 0;  // entries allocated; 0 when unknown (appending then always reallocates)
};

constexpr uint8_t kDeviceTypeRx = 0;
constexpr uint8_t kDeviceTypeTx = 1;
constexpr int32_t kDiscoveryQueryCode = 254;
constexpr int32_t kDiscoveryReplyCode = 255;
constexpr int kDiscoveryReplyDataSize = 52;
constexpr int kDiscoveryReplyReadSize = 51;  // byte 51 is never read, so a reply without it is whole
