// What every program on the device ports starts with (the CLI, the server, the benches): the
// configuration file, the place the ports open, and the failures that end a run with an exit status.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/settings.h"

using Ipv4 = std::array<uint8_t, 4>;
using Mac = std::array<uint8_t, 6>;

// Bad input: exit status 2, nothing sent.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A device command failed, a device was not found, a file could not be used: exit status 1.
struct CommandFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The device ports are held by another program, on a PC with the service often corvane-server.
struct PortsHeld : CommandFailure {
    using CommandFailure::CommandFailure;
};

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct ProgramStart {
    bool verbose = false;
    std::string configPath;
    std::optional<Ipv4> localIp;
    std::optional<Ipv4> mask;

    // Loaded on first use; CommandFailure when the configuration is unusable.
    const Settings& settings();

private:
    std::optional<Settings> settings_;
};

// The transport for one run: cipher, device tables, sockets on the chosen address, broadcast
// address, reply decoders. Stopped when it goes out of scope.
class DeviceSession {
public:
    explicit DeviceSession(ProgramStart& start);
    ~DeviceSession();
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;
};
