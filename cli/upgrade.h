// Firmware upload with waiting, and the upgrade dialogs' texts for its outcome.
#pragma once
#include <cstdint>
#include <string>

#include "commands/firmware_upload.h"

// One progress line for a terminal: bar, bytes of total, rate; or "Upgrading" with dots.
std::string UpgradeProgressLine(int32_t state, int32_t position, int32_t total, double seconds, int dots);
