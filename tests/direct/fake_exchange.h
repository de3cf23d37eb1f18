// Stands in for the direct exchanges so command rows and the upload run without sockets.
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
};

// What the device does with one request: nullopt = the exchange fails, else the reply data.
using FakeDevice = std::function<std::optional<Bytes>(const SeenRequest&)>;

// Installs itself on both families for its lifetime.
class FakeExchange {
public:
    explicit FakeExchange(FakeDevice device);
    ~FakeExchange();
    const std::vector<SeenRequest>& requests() const;
};
