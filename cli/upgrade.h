// Firmware upload with waiting, and the upgrade dialogs' texts for its outcome.
#pragma once
#include <cstdint>
#include <string>

// The result text for a state, or "" for states that are not an outcome (0, 1, unknown).
std::string UpgradeResultText(int32_t state);
// One progress line for a terminal: bar, bytes of total, rate; or "Upgrading" with dots.
std::string UpgradeProgressLine(int32_t state, int32_t position, int32_t total, double seconds, int dots);
