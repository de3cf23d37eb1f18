// Firmware upgrade of many devices of one kind in one run. The library serialises exchanges, so
// uploads go one device at a time; a device writing its flash only needs a state read now and then,
// so those reads go between the next device's chunks. Each device follows the single upgrade's
// protocol (FirmwareUploadSteps). Qt-free; the window and the command line run it on a worker thread.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "commands/direct_command.h"
#include "jobs/upgrade_settings.h"

enum class UpgradeImage { Rx, Tx, Encoder };
std::optional<UpgradeImage> ParseUpgradeImage(std::string_view text);  // "rx", "tx", "encoder"
const char* UpgradeImageText(UpgradeImage image);
DirectFamily UpgradeImageFamily(UpgradeImage image);

struct FleetUpgradeTarget {
    std::array<uint8_t, 4> address{};
    std::optional<DirectFamily> kind;  // unknown: no scan saw it; skipped as offline
    std::string label;                 // how messages name it ("Lobby 127.0.0.13")
};

enum class FleetUpgradePhase { Waiting, Uploading, Writing, Verifying, Done, Failed, Skipped };

struct FleetUpgradeDevice {
    FleetUpgradePhase phase = FleetUpgradePhase::Waiting;
    int percent = 0;      // of the image sent
    int32_t state = 0;    // the single upgrade's state (kUpgradeState...), final once Done or Failed
    int32_t refusal = 0;  // status of a refused chunk
    std::string why;      // Failed and Skipped: the reason
    std::string versionBefore, versionAfter;
    std::vector<SettingDifference> changed;  // settings that differ after the upgrade
    std::vector<std::string> restored;       // fields written back (--restore-settings)
    std::string restoreFailed;               // the command that failed while writing back
};

// "waiting", "uploading 42%", "writing", "verifying", "done v2.1" (or "done RX V2.1"), "failed: why",
// "skipped (offline)".
std::string FleetUpgradeStateText(const FleetUpgradeDevice& device);
const char* FleetUpgradePhaseName(FleetUpgradePhase phase);  // "waiting", ..., "skipped"

struct FleetUpgradeOptions {
    int maxFailures = 1;  // no upload starts once this many devices failed
    bool restoreSettings = false;
    // After a device reports success: how long it may take to answer again, and the pause between tries.
    std::chrono::milliseconds answerWait{180000};
    std::chrono::milliseconds answerRetry{1000};
    std::function<std::chrono::steady_clock::time_point()> now;  // empty: the steady clock
    std::function<void(std::chrono::milliseconds)> sleepFor;     // empty: a real sleep
    // On the job's thread after every change of a device's status (upload percent included).
    std::function<void(size_t index, const FleetUpgradeDevice& device)> changed;
    // Stops starting uploads and ends the one under way between chunks; devices already writing
    // are followed to their end.
    std::stop_token stop;
};

struct FleetUpgradeSummary {
    std::string refused;  // the run did not start: why (nothing was sent)
    std::vector<FleetUpgradeDevice> devices;
    int done = 0, failed = 0, skipped = 0;
    bool stopped = false;  // a stop request ended it early
    bool failureLimitReached = false;
    bool allDone() const { return refused.empty() && done == static_cast<int>(devices.size()); }
    std::string text() const;  // "N done, M failed, K skipped"
};

// "" when every target of known kind takes the image; else why not, naming the first that does not.
std::string FleetUpgradeKindProblem(UpgradeImage image, const std::vector<FleetUpgradeTarget>& targets);

FleetUpgradeSummary RunFleetUpgrade(UpgradeImage image, const std::vector<uint8_t>& bytes,
                                    const std::vector<FleetUpgradeTarget>& targets, const FleetUpgradeOptions& options);
