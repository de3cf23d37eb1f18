// Turns a device's reply into the packets it actually sends, after its fault switches.
#pragma once
#include <cstdint>
#include <vector>

#include "device_commands.h"
#include "sim_types.h"

// True when the switches apply to a request with this code.
bool SimFaultsCover(const SimFaults& faults, int32_t requestCode);
// Record bytes, one entry per packet, in sending order. Empty when the device stays silent.
std::vector<std::vector<uint8_t>> SimShapeReply(const SimFaults& faults, SimReply reply);
// One record: start byte, code, length, checksums. Empty when it cannot be encoded.
std::vector<uint8_t> SimEncodeRecord(int32_t code, const std::vector<uint8_t>& data);
