// Firmware upload in chunks of at most 8192 bytes, then optional polling of the upgrade state.
#pragma once
#include <atomic>
#include <cstdint>

// Written by the upload thread, read by a monitor thread.
struct UpgradeProgress {
    std::atomic<int32_t> position{0};  // offset of the chunk last handed to the exchange
    std::atomic<int32_t> state{0};     // see the constants below
    // The status byte of a refused chunk, 0 when none was refused. A refusal never shows as a state
    // the device reports (1 writing, 2 success, 3 failed): unknown ones set kUpgradeStateRefused.
    std::atomic<int32_t> refusal{0};
    // Set by the owner to end the upload before its next chunk, chunk retry or state read (an
    // exchange already under way finishes first); the upload then returns -1 with state unchanged.
    std::atomic<bool> stop{false};
};

constexpr int32_t kUpgradeStateSending = 0;
constexpr int32_t kUpgradeStateWriting = 1;
constexpr int32_t kUpgradeStateDone = 2;
constexpr int32_t kUpgradeStateFailed = 3;
constexpr int32_t kUpgradeStateUploadFailed = 238;  // a chunk was not accepted in 5 tries
constexpr int32_t kUpgradeStateNoResponse = 239;    // the state could not be read
// Refusal statuses a device is known to send for a chunk.
constexpr int32_t kUpgradeRefusedType = 240;
constexpr int32_t kUpgradeRefusedSize = 241;
constexpr int32_t kUpgradeRefusedPosition = 242;
constexpr int32_t kUpgradeRefusedWriteSize = 243;
constexpr int32_t kUpgradeRefusedMemory = 255;
// A chunk refused with any other status (see UpgradeProgress::refusal). Outside the byte range, so no
// state a device reports can look like it.
constexpr int32_t kUpgradeStateRefused = 0x100;

constexpr int32_t kUpgradeChunkBytes = 8192;
constexpr uint8_t kImageKindRx = 0;
constexpr uint8_t kImageKindTxFirmware = 1;
constexpr uint8_t kImageKindEncoder = 2;

// Pause between state polls; tests pass a function that does not really sleep.
using UpgradeSleepFn = void (*)(uint32_t milliseconds);

// waitForUpgrade 1 polls the device's upgrade state after the last chunk until it reports 2 or 3
// (which may be never), 0 sets state 2 at once. Returns -1 when a chunk failed 5 times, there was
// nothing to send or progress->stop ended it, else 0: judge the outcome by progress->state, which is
// 2 only after every chunk was accepted.
int IptvRxDirectUploadFirmware(const uint8_t target[4], const uint8_t* image, int size, int waitForUpgrade,
                               UpgradeProgress* progress, UpgradeSleepFn sleepFor = nullptr);
int IptvTxDirectUploadFirmware(const uint8_t target[4], uint8_t imageKind, const uint8_t* image, int size,
                               int waitForUpgrade, UpgradeProgress* progress, UpgradeSleepFn sleepFor = nullptr);
