// Opening and moving the device ports: one start-up for the window, the CLI and the server.
#pragma once
#include <optional>
#include <string>

#include "jobs/ip_rules.h"
#include "net/adapter_select.h"

// Records still incomplete after this many milliseconds are dropped by the reply decoders.
constexpr int32_t kDecoderStaleLimit = 2000;
// The mask that goes with a --local-ip given without --mask.
constexpr Ipv4Octets kDefaultSubnetMask{255, 255, 255, 0};

Ipv4Octets SubnetBroadcast(const Ipv4Octets& address, const Ipv4Octets& mask);

// Where the ports open: the address the user named, or (localIp empty) the adapter the library picks.
struct SessionPlace {
    std::optional<Ipv4Octets> localIp;
    std::optional<Ipv4Octets> mask;  // with localIp only; kDefaultSubnetMask when empty
};

struct Settings;

// The command line's place wins whole (its mask goes with its address); otherwise the
// configuration's localIp and mask; otherwise the adapter the library picks.
SessionPlace ChooseSessionPlace(const SessionPlace& commandLine, const Settings& settings);

struct SessionStart {
    std::string error;           // empty on success; otherwise nothing is held
    AdapterSelection selection;  // the address, mask and broadcast address in use
};

// Cipher, device-table lock, reply sockets (the "ports in use" check), mask and broadcast address,
// fresh reply decoders and empty device tables.
SessionStart StartDeviceSession(const std::string& cipherKey, const std::string& cipherIv, const SessionPlace& place);
// The programs' start-up: the configuration's cipher pair, at ChooseSessionPlace's place.
SessionStart StartDeviceSession(const Settings& settings, const SessionPlace& commandLine);

// The user typed another address or mask: the broadcast address follows either, the sockets reopen
// for a new address (or after a failed start). False when they cannot (IptvNetworkStartError says why).
bool MoveDeviceSession(const Ipv4Octets& address, const Ipv4Octets& mask);

void StopDeviceSession();
