#include "commands/mac_commands.h"

#include <cstring>

#include "base/services.h"
#include "net/exchange.h"
#include "protocol/record.h"

namespace {

using MacExchange = int (*)(const uint8_t target[4], const CommandSet* request, CommandSet* reply, int32_t expectedCode,
                            int useTcp);

// Command codes; every reply carries the request code plus 1.
constexpr int32_t kSetGroupId = 80;
constexpr int32_t kGetGroupId = 82;
constexpr int32_t kSetDeviceName = 84;
constexpr int32_t kGetDeviceName = 86;
constexpr int32_t kSetDeviceId = 88;
constexpr int32_t kGetDeviceId = 90;
constexpr int32_t kSetIpAddress = 92;
constexpr int32_t kGetIpAddress = 94;
constexpr int32_t kGetDhcpMode = 96;  // the DHCP pair runs read-then-write, unlike the others
constexpr int32_t kSetDhcpMode = 98;
constexpr int32_t kReboot = 100;
constexpr int32_t kFactoryReset = 102;
constexpr int32_t kCommand104 = 104;
constexpr int32_t kCommand108 = 108;

constexpr int kMaxValueSize = kDeviceNameSize;

thread_local int t_lastRefusal = 0;

// What one command sends after the MAC, and which reply bytes a get command takes.
struct MacCommand {
    int32_t code;
    const uint8_t* value = nullptr;
    int valueLength = 0;
    int replyOffset = 0;
    int replyLength = 0;           // 0: the reply's data is freed unread
    bool statusByteFirst = false;  // reply byte 0 must be 0 for success
};

// One request and its reply. reply bytes go to replyOut only when the whole call succeeds, so a
// failed or short reply never touches the caller's output.
int RunMacCommand(MacExchange exchange, const uint8_t target[4], const uint8_t mac[kMacSize], const MacCommand& command,
                  uint8_t* replyOut) {
    if (target == nullptr || mac == nullptr) return -1;
    CommandSet tCommandSet;
    CommandSet tRecvCommandSet;
    uint8_t pBuffer[kMacSize + kMaxValueSize] = {};
    std::memcpy(pBuffer, mac, kMacSize);
    if (command.valueLength > 0) std::memcpy(pBuffer + kMacSize, command.value, command.valueLength);
    tCommandSet.code = command.code;
    tCommandSet.data = pBuffer;
    tCommandSet.length = kMacSize + command.valueLength;

    if (command.statusByteFirst) t_lastRefusal = 0;
    int result = exchange(target, &tCommandSet, &tRecvCommandSet, command.code + 1, 0);
    if (result != 0) return -1;
    if (command.replyLength > 0) {
        const uint8_t* data = tRecvCommandSet.data;
        const int32_t length = data ? tRecvCommandSet.length : 0;
        if (command.statusByteFirst && length > 0 && data[0] != 0) {
            t_lastRefusal = data[0];  // a refusal may carry nothing after its status
            result = -1;
        } else if (length < command.replyOffset + command.replyLength) {
            result = -1;  // a short reply would be read past its end
        } else {
            std::memcpy(replyOut, data + command.replyOffset, command.replyLength);
        }
    }
    IptvFree(tRecvCommandSet.data);
    return result;
}

int SendOnly(MacExchange exchange, const uint8_t target[4], const uint8_t mac[kMacSize], int32_t code,
             const uint8_t* value = nullptr, int valueLength = 0) {
    return RunMacCommand(exchange, target, mac, {code, value, valueLength}, nullptr);
}

int Fetch(MacExchange exchange, const uint8_t target[4], const uint8_t mac[kMacSize], int32_t code, int offset,
          int length, uint8_t* out, bool statusByteFirst = false) {
    return RunMacCommand(exchange, target, mac, {code, nullptr, 0, offset, length, statusByteFirst}, out);
}

int SetGroupId(MacExchange exchange, const uint8_t target[4], uint16_t groupId, const uint8_t mac[kMacSize]) {
    const uint8_t value[2] = {static_cast<uint8_t>(groupId >> 8), static_cast<uint8_t>(groupId)};
    return SendOnly(exchange, target, mac, kSetGroupId, value, sizeof(value));
}

int GetGroupId(MacExchange exchange, const uint8_t target[4], uint16_t* groupId, const uint8_t mac[kMacSize]) {
    if (groupId == nullptr) return -1;
    uint8_t bytes[2];
    if (Fetch(exchange, target, mac, kGetGroupId, 1, 2, bytes) != 0) return -1;
    *groupId = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    return 0;
}

int SetDeviceName(MacExchange exchange, const uint8_t target[4], const uint8_t name[kDeviceNameSize],
                  const uint8_t mac[kMacSize]) {
    if (name == nullptr) return -1;
    return SendOnly(exchange, target, mac, kSetDeviceName, name, kDeviceNameSize);
}

int GetDeviceName(MacExchange exchange, const uint8_t target[4], uint8_t name[kDeviceNameSize],
                  const uint8_t mac[kMacSize]) {
    if (name == nullptr) return -1;
    return Fetch(exchange, target, mac, kGetDeviceName, 0, kDeviceNameSize, name);
}

int SetDeviceId(MacExchange exchange, const uint8_t target[4], uint16_t deviceId, const uint8_t mac[kMacSize]) {
    const uint8_t value = static_cast<uint8_t>(deviceId);  // devices hold one byte
    return SendOnly(exchange, target, mac, kSetDeviceId, &value, 1);
}

int GetDeviceId(MacExchange exchange, const uint8_t target[4], uint16_t* deviceId, const uint8_t mac[kMacSize]) {
    if (deviceId == nullptr) return -1;
    uint8_t byte;
    if (Fetch(exchange, target, mac, kGetDeviceId, 1, 1, &byte) != 0) return -1;
    *deviceId = byte;
    return 0;
}

}  // namespace

int IptvMacLastRefusal() { return t_lastRefusal; }

int IptvRxSetGroupId(const uint8_t target[4], uint16_t groupId, const uint8_t mac[kMacSize]) {
    return SetGroupId(IptvRxMacExchange, target, groupId, mac);
}
int IptvRxGetGroupId(const uint8_t target[4], uint16_t* groupId, const uint8_t mac[kMacSize]) {
    return GetGroupId(IptvRxMacExchange, target, groupId, mac);
}
int IptvRxSetDeviceName(const uint8_t target[4], const uint8_t name[kDeviceNameSize], const uint8_t mac[kMacSize]) {
    return SetDeviceName(IptvRxMacExchange, target, name, mac);
}
int IptvRxGetDeviceName(const uint8_t target[4], uint8_t name[kDeviceNameSize], const uint8_t mac[kMacSize]) {
    return GetDeviceName(IptvRxMacExchange, target, name, mac);
}
int IptvRxSetDeviceId(const uint8_t target[4], uint16_t deviceId, const uint8_t mac[kMacSize]) {
    return SetDeviceId(IptvRxMacExchange, target, deviceId, mac);
}
int IptvRxGetDeviceId(const uint8_t target[4], uint16_t* deviceId, const uint8_t mac[kMacSize]) {
    return GetDeviceId(IptvRxMacExchange, target, deviceId, mac);
}

int IptvRxSetIpAddress(const uint8_t target[4], const uint8_t settings[kIpSettingsSize], const uint8_t mac[kMacSize]) {
    if (settings == nullptr) return -1;
    return SendOnly(IptvRxMacExchange, target, mac, kSetIpAddress, settings, kIpSettingsSize);
}

int IptvRxGetIpAddress(const uint8_t target[4], uint8_t settings[kIpSettingsSize], const uint8_t mac[kMacSize]) {
    if (settings == nullptr) return -1;
    return Fetch(IptvRxMacExchange, target, mac, kGetIpAddress, 1, kIpSettingsSize, settings, true);
}

int IptvRxGetDhcpMode(const uint8_t target[4], int* dhcpMode, const uint8_t mac[kMacSize]) {
    if (dhcpMode == nullptr) return -1;
    uint8_t byte;
    if (Fetch(IptvRxMacExchange, target, mac, kGetDhcpMode, 1, 1, &byte) != 0) return -1;
    *dhcpMode = byte;
    return 0;
}

int IptvRxSetDhcpMode(const uint8_t target[4], int dhcpMode, const uint8_t mac[kMacSize]) {
    const uint8_t value = dhcpMode == 1 ? 1 : 0;
    return SendOnly(IptvRxMacExchange, target, mac, kSetDhcpMode, &value, 1);
}

int IptvRxReboot(const uint8_t target[4], const uint8_t mac[kMacSize]) {
    return SendOnly(IptvRxMacExchange, target, mac, kReboot);
}
int IptvRxFactoryReset(const uint8_t target[4], const uint8_t mac[kMacSize]) {
    return SendOnly(IptvRxMacExchange, target, mac, kFactoryReset);
}
int IptvRxMacCommand104(const uint8_t target[4], const uint8_t mac[kMacSize]) {
    return SendOnly(IptvRxMacExchange, target, mac, kCommand104);
}
int IptvRxMacCommand108(const uint8_t target[4], uint16_t value, const uint8_t mac[kMacSize]) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return SendOnly(IptvRxMacExchange, target, mac, kCommand108, bytes, sizeof(bytes));
}

int IptvTxSetGroupId(const uint8_t target[4], uint16_t groupId, const uint8_t mac[kMacSize]) {
    return SetGroupId(IptvTxMacExchange, target, groupId, mac);
}
int IptvTxGetGroupId(const uint8_t target[4], uint16_t* groupId, const uint8_t mac[kMacSize]) {
    return GetGroupId(IptvTxMacExchange, target, groupId, mac);
}
int IptvTxSetDeviceName(const uint8_t target[4], const uint8_t name[kDeviceNameSize], const uint8_t mac[kMacSize]) {
    return SetDeviceName(IptvTxMacExchange, target, name, mac);
}
int IptvTxGetDeviceName(const uint8_t target[4], uint8_t name[kDeviceNameSize], const uint8_t mac[kMacSize]) {
    return GetDeviceName(IptvTxMacExchange, target, name, mac);
}
int IptvTxSetDeviceId(const uint8_t target[4], uint16_t deviceId, const uint8_t mac[kMacSize]) {
    return SetDeviceId(IptvTxMacExchange, target, deviceId, mac);
}
int IptvTxGetDeviceId(const uint8_t target[4], uint16_t* deviceId, const uint8_t mac[kMacSize]) {
    return GetDeviceId(IptvTxMacExchange, target, deviceId, mac);
}
