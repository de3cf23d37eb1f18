// Firmware upload in chunks of at most 8192 bytes, then optional polling of the upgrade state.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "commands/direct_command.h"
#include "net/transport.h"
#include "protocol/record.h"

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
constexpr uint32_t kUpgradeStatePollMs = 200;  // pause after a state read that got an answer
constexpr uint8_t kImageKindRx = 0;
constexpr uint8_t kImageKindTxFirmware = 1;
constexpr uint8_t kImageKindEncoder = 2;

// The upgrade dialogs' text for a final state, or "" for states that are not an outcome (0, 1, unknown).
std::string UpgradeResultText(int32_t state);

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

// The same upload one exchange at a time, for a caller that interleaves several devices: chunks
// first, then state reads, with the retries, silences allowed and final states above. Not copyable;
// progress must outlive it.
class FirmwareUploadSteps {
public:
    enum class Step {
        More,      // call the same step again (a state read: after pauseMs)
        Uploaded,  // every chunk was accepted; state reads come next
        Ended,     // progress->state is final
        Stopped,   // progress->stop was set; progress->state unchanged
    };

    FirmwareUploadSteps(DirectFamily family, const uint8_t target[4], uint8_t imageKind, const uint8_t* image, int size,
                        UpgradeProgress* progress);
    ~FirmwareUploadSteps();
    FirmwareUploadSteps(const FirmwareUploadSteps&) = delete;
    FirmwareUploadSteps& operator=(const FirmwareUploadSteps&) = delete;

    // The next chunk, tried up to 5 times.
    Step SendChunk();
    // One state read once uploaded; More with pauseMs 0 after a read that got no answer.
    Step ReadState(uint32_t& pauseMs);
    // The last exchange's result (what the single upload returns after a failed chunk).
    int result() const { return m_result; }
    int32_t sent() const { return m_offset; }

private:
    // A chunk's request made ready for the wire: the next one is sealed while the reply to the one
    // before is awaited, which takes the cipher off the link's critical path.
    struct PreparedChunk {
        std::vector<uint8_t> payload;  // header and data
        CommandSet request;
        SealedPacket packet;
        int32_t offset = -1;  // -1: nothing prepared
    };
    bool Prepare(PreparedChunk& chunk, int32_t offset);

    DirectFamily m_family;
    uint8_t m_target[4];
    uint8_t m_imageKind;
    const uint8_t* m_image;
    int m_size;
    UpgradeProgress* m_progress;
    PreparedChunk m_chunks[2];
    int m_current = 0;  // index in m_chunks of the chunk at m_offset
    int32_t m_offset = 0;
    int m_result = -1;
    int m_failuresAllowed;
};
