#include "commands/mac_commands.h"

#include <cstring>

#include "base/services.h"
#include "commands/command_run.h"
#include "protocol/record.h"

namespace {

constexpr CommandRoute kRx = CommandRoute::RxMac;
constexpr CommandRoute kTx = CommandRoute::TxMac;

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
thread_local bool t_lastUnanswered = false;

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
int RunMacCommand(CommandRoute route, const uint8_t target[4], const uint8_t mac[kMacSize], const MacCommand& command,
                  uint8_t* replyOut) {
    if (target == nullptr || mac == nullptr) return -1;
    uint8_t pBuffer[kMacSize + kMaxValueSize] = {};
    std::memcpy(pBuffer, mac, kMacSize);
    if (command.valueLength > 0) std::memcpy(pBuffer + kMacSize, command.value, command.valueLength);

    if (command.statusByteFirst) t_lastRefusal = 0;
    ReplyReader read;
    if (command.replyLength > 0) {
        read = [&](const uint8_t* data, int32_t length) {
            if (command.statusByteFirst && length > 0 && data[0] != 0) {
                t_lastRefusal = data[0];  // a refusal may carry nothing after its status
                return false;
            }
            if (length < command.replyOffset + command.replyLength) return false;  // would read past its end
            std::memcpy(replyOut, data + command.replyOffset, command.replyLength);
            return true;
        };
    }
    const CommandRun run = RunCommand(route, target, command.code, pBuffer, kMacSize + command.valueLength, read);
    t_lastUnanswered = run.unanswered;
    return run.result == 0 ? 0 : -1;
}

int SendOnly(CommandRoute route, const uint8_t target[4], const uint8_t mac[kMacSize], int32_t code,
             const uint8_t* value = nullptr, int valueLength = 0) {
    return RunMacCommand(route, target, mac, {code, value, valueLength}, nullptr);
}

int Fetch(CommandRoute route, const uint8_t target[4], const uint8_t mac[kMacSize], int32_t code, int offset,
          int length, uint8_t* out, bool statusByteFirst = false) {
    return RunMacCommand(route, target, mac, {code, nullptr, 0, offset, length, statusByteFirst}, out);
}

int SetGroupId(CommandRoute route, const uint8_t target[4], uint16_t groupId, const uint8_t mac[kMacSize]) {
    const uint8_t value[2] = {static_cast<uint8_t>(groupId >> 8), static_cast<uint8_t>(groupId)};
    return SendOnly(route, target, mac, kSetGroupId, value, sizeof(value));
}

int GetGroupId(CommandRoute route, const uint8_t target[4], uint16_t* groupId, const uint8_t mac[kMacSize]) {
    if (groupId == nullptr) return -1;
    uint8_t bytes[2];
    if (Fetch(route, target, mac, kGetGroupId, 1, 2, bytes) != 0) return -1;
    *groupId = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    return 0;
}

int SetDeviceName(CommandRoute route, const uint8_t target[4], const uint8_t name[kDeviceNameSize],
                  const uint8_t mac[kMacSize]) {
    if (name == nullptr) return -1;
    return SendOnly(route, target, mac, kSetDeviceName, name, kDeviceNameSize);
}

int GetDeviceName(CommandRoute route, const uint8_t target[4], uint8_t name[kDeviceNameSize],
                  const uint8_t mac[kMacSize]) {
    if (name == nullptr) return -1;
    return Fetch(route, target, mac, kGetDeviceName, 0, kDeviceNameSize, name);
}

int SetDeviceId(CommandRoute route, const uint8_t target[4], uint16_t deviceId, const uint8_t mac[kMacSize]) {
    const uint8_t value = static_cast<uint8_t>(deviceId);  // devices hold one byte
    return SendOnly(route, target, mac, kSetDeviceId, &value, 1);
}

int GetDeviceId(CommandRoute route, const uint8_t target[4], uint16_t* deviceId, const uint8_t mac[kMacSize]) {
    if (deviceId == nullptr) return -1;
    uint8_t byte;
    if (Fetch(route, target, mac, kGetDeviceId, 1, 1, &byte) != 0) return -1;
    *deviceId = byte;
    return 0;
}

}  // namespace

int IptvMacLastRefusal() { return t_lastRefusal; }
bool IptvMacLastUnanswered() { return t_lastUnanswered; }

int IptvRxSetGroupId(const uint8_t target[4], uint16_t groupId, const uint8_t mac[kMacSize]) {
    return SetGroupId(kRx, target, groupId, mac);
}
int IptvRxGetGroupId(const uint8_t target[4], uint16_t* groupId, const uint8_t mac[kMacSize]) {
    return GetGroupId(kRx, target, groupId, mac);
}
int IptvRxSetDeviceName(const uint8_t target[4], const uint8_t name[kDeviceNameSize], const uint8_t mac[kMacSize]) {
    return SetDeviceName(kRx, target, name, mac);
}
int IptvRxGetDeviceName(const uint8_t target[4], uint8_t name[kDeviceNameSize], const uint8_t mac[kMacSize]) {
    return GetDeviceName(kRx, target, name, mac);
}
int IptvRxSetDeviceId(const uint8_t target[4], uint16_t deviceId, const uint8_t mac[kMacSize]) {
    return SetDeviceId(kRx, target, deviceId, mac);
}
int IptvRxGetDeviceId(const uint8_t target[4], uint16_t* deviceId, const uint8_t mac[kMacSize]) {
    return GetDeviceId(kRx, target, deviceId, mac);
}

int IptvRxSetIpAddress(const uint8_t target[4], const uint8_t settings[kIpSettingsSize], const uint8_t mac[kMacSize]) {
    if (settings == nullptr) return -1;
    return SendOnly(kRx, target, mac, kSetIpAddress, settings, kIpSettingsSize);
}

int IptvRxGetIpAddress(const uint8_t target[4], uint8_t settings[kIpSettingsSize], const uint8_t mac[kMacSize]) {
    if (settings == nullptr) return -1;
    return Fetch(kRx, target, mac, kGetIpAddress, 1, kIpSettingsSize, settings, true);
}

int IptvRxGetDhcpMode(const uint8_t target[4], int* dhcpMode, const uint8_t mac[kMacSize]) {
    if (dhcpMode == nullptr) return -1;
    uint8_t byte;
    if (Fetch(kRx, target, mac, kGetDhcpMode, 1, 1, &byte) != 0) return -1;
    *dhcpMode = byte;
    return 0;
}

int IptvRxSetDhcpMode(const uint8_t target[4], int dhcpMode, const uint8_t mac[kMacSize]) {
    const uint8_t value = dhcpMode == 1 ? 1 : 0;
    return SendOnly(kRx, target, mac, kSetDhcpMode, &value, 1);
}

int IptvRxReboot(const uint8_t target[4], const uint8_t mac[kMacSize]) { return SendOnly(kRx, target, mac, kReboot); }
int IptvRxFactoryReset(const uint8_t target[4], const uint8_t mac[kMacSize]) {
    return SendOnly(kRx, target, mac, kFactoryReset);
}
int IptvRxMacCommand104(const uint8_t target[4], const uint8_t mac[kMacSize]) {
    return SendOnly(kRx, target, mac, kCommand104);
}
int IptvRxMacCommand108(const uint8_t target[4], uint16_t value, const uint8_t mac[kMacSize]) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return SendOnly(kRx, target, mac, kCommand108, bytes, sizeof(bytes));
}

int IptvTxSetGroupId(const uint8_t target[4], uint16_t groupId, const uint8_t mac[kMacSize]) {
    return SetGroupId(kTx, target, groupId, mac);
}
int IptvTxGetGroupId(const uint8_t target[4], uint16_t* groupId, const uint8_t mac[kMacSize]) {
    return GetGroupId(kTx, target, groupId, mac);
}
int IptvTxSetDeviceName(const uint8_t target[4], const uint8_t name[kDeviceNameSize], const uint8_t mac[kMacSize]) {
    return SetDeviceName(kTx, target, name, mac);
}
int IptvTxGetDeviceName(const uint8_t target[4], uint8_t name[kDeviceNameSize], const uint8_t mac[kMacSize]) {
    return GetDeviceName(kTx, target, name, mac);
}
int IptvTxSetDeviceId(const uint8_t target[4], uint16_t deviceId, const uint8_t mac[kMacSize]) {
    return SetDeviceId(kTx, target, deviceId, mac);
}
int IptvTxGetDeviceId(const uint8_t target[4], uint16_t* deviceId, const uint8_t mac[kMacSize]) {
    return GetDeviceId(kTx, target, deviceId, mac);
}
