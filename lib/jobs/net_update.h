// The IP setup dialog's read and "Update": a device's address, mask, gateway and DHCP mode by MAC
// address. Shared by the window and the command-line tool. Qt-free.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct NetSettings {
    std::array<uint8_t, 12> ipSetup{};  // address, mask, gateway, first octet first
    int dhcpMode = 0;                   // 1 on
};

struct NetReadResult {
    NetSettings settings;  // fields whose read failed keep the values passed in
    bool ipOk = false;
    bool dhcpOk = false;
    int ipRefusal = 0;  // the device answered the address read with this non-zero status
    bool ok() const { return ipOk && dhcpOk; }
};

// IptvRxGetIpAddress then IptvRxGetDhcpMode (the same requests serve TX and RX devices).
NetReadResult ReadNetSettings(const uint8_t mac[6], const NetSettings& previous = {});

struct NetUpdateReport {
    std::vector<std::string> sent;        // command names in sending order
    std::vector<std::string> failed;      // "IptvRxSetIpAddress failed", ...
    std::vector<std::string> unanswered;  // of those, the commands no answer came to: "IptvRxSetIpAddress"
    bool rebooted = false;                // the reboot command was sent and succeeded
    bool ok() const { return failed.empty(); }
};

using NetSleep = std::function<void(uint32_t milliseconds)>;

// Sends only what differs: the 12 address bytes, then the DHCP mode; reboots only after an accepted
// address change and then waits 2 s through sleep (default IptvSleep). Diagnostic lines as the
// dialog writes them.
NetUpdateReport RunNetUpdate(const uint8_t mac[6], const NetSettings& old, const NetSettings& wanted,
                             const NetSleep& sleep = {});
