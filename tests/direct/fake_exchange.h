// Stands in for the direct and MAC-addressed exchanges so commands run without sockets.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "commands/direct_command.h"

using Bytes = std::vector<uint8_t>;

struct SeenRequest {
    DirectFamily family;
    int32_t code;
    Bytes payload;
    int32_t expectedCode;
    bool byMac = false;  // a MAC-addressed command, not a direct one
};

// What the device does with one request: nullopt = the exchange fails, else the reply data.
using FakeDevice = std::function<std::optional<Bytes>(const SeenRequest&)>;

// Installs itself on every route for its lifetime.
class FakeExchange {
public:
    explicit FakeExchange(FakeDevice device);
    ~FakeExchange();
    const std::vector<SeenRequest>& requests() const;
};
