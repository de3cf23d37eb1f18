// What every subcommand gets: its output streams, the global options and the device session.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "base/settings.h"

class Inventory;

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

struct CliContext {
    CliContext(std::ostream& o, std::ostream& e) : out(o), err(e) {}
    std::ostream& out;
    std::ostream& err;
    bool json = false;
    bool verbose = false;
    bool terminal = false;  // err is a terminal: progress may be drawn there
    std::string configPath;
    std::optional<Ipv4> localIp;
    std::optional<Ipv4> mask;

    // Loaded on first use; CommandFailure when the configuration is unusable.
    const Settings& settings();
    // The fleet inventory, opened on first use (inventory_record.h).
    std::shared_ptr<Inventory> inventory;
    bool inventoryFailed = false;

private:
    std::optional<Settings> settings_;
};

// The transport for one command: cipher, device tables, sockets on the chosen address, broadcast
// address, reply decoders. Stopped when it goes out of scope.
class DeviceSession {
public:
    explicit DeviceSession(CliContext& context);
    ~DeviceSession();
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;
};
