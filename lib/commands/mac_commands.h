// Commands that reach one device by its MAC address through a UDP broadcast. Each returns 0 or -1;
// an output is written only on success. Arguments: target (255.255.255.255), value or output, MAC.
#pragma once
#include <cstdint>

constexpr int kMacSize = 6;
constexpr int kDeviceNameSize = 32;
constexpr int kIpSettingsSize = 12;  // address, mask, gateway

int IptvRxSetGroupId(const uint8_t target[4], uint16_t groupId, const uint8_t mac[kMacSize]);
int IptvRxGetGroupId(const uint8_t target[4], uint16_t* groupId, const uint8_t mac[kMacSize]);
int IptvRxSetDeviceName(const uint8_t target[4], const uint8_t name[kDeviceNameSize], const uint8_t mac[kMacSize]);
int IptvRxGetDeviceName(const uint8_t target[4], uint8_t name[kDeviceNameSize], const uint8_t mac[kMacSize]);
int IptvRxSetDeviceId(const uint8_t target[4], uint16_t deviceId, const uint8_t mac[kMacSize]);
int IptvRxGetDeviceId(const uint8_t target[4], uint16_t* deviceId, const uint8_t mac[kMacSize]);
int IptvRxSetIpAddress(const uint8_t target[4], const uint8_t settings[kIpSettingsSize], const uint8_t mac[kMacSize]);
int IptvRxGetIpAddress(const uint8_t target[4], uint8_t settings[kIpSettingsSize], const uint8_t mac[kMacSize]);
// The non-zero status byte with which the device refused the last status-first read on this thread
// (IptvRxGetIpAddress); 0 when that read was not refused (it succeeded or got no answer).
int IptvMacLastRefusal();
// Whether the last MAC-addressed command on this thread failed for want of any answer (as opposed
// to a refusal or a reply too short to use). A unit that took a new address may answer from where
// this PC cannot hear it.
bool IptvMacLastUnanswered();
int IptvRxGetDhcpMode(const uint8_t target[4], int* dhcpMode, const uint8_t mac[kMacSize]);
int IptvRxSetDhcpMode(const uint8_t target[4], int dhcpMode, const uint8_t mac[kMacSize]);
int IptvRxReboot(const uint8_t target[4], const uint8_t mac[kMacSize]);
int IptvRxFactoryReset(const uint8_t target[4], const uint8_t mac[kMacSize]);
int IptvRxMacCommand104(const uint8_t target[4], const uint8_t mac[kMacSize]);
int IptvRxMacCommand108(const uint8_t target[4], uint16_t value, const uint8_t mac[kMacSize]);

int IptvTxSetGroupId(const uint8_t target[4], uint16_t groupId, const uint8_t mac[kMacSize]);
int IptvTxGetGroupId(const uint8_t target[4], uint16_t* groupId, const uint8_t mac[kMacSize]);
int IptvTxSetDeviceName(const uint8_t target[4], const uint8_t name[kDeviceNameSize], const uint8_t mac[kMacSize]);
int IptvTxGetDeviceName(const uint8_t target[4], uint8_t name[kDeviceNameSize], const uint8_t mac[kMacSize]);
int IptvTxSetDeviceId(const uint8_t target[4], uint16_t deviceId, const uint8_t mac[kMacSize]);
int IptvTxGetDeviceId(const uint8_t target[4], uint16_t* deviceId, const uint8_t mac[kMacSize]);
