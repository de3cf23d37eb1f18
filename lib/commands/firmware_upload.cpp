#include "commands/firmware_upload.h"

#include <cstring>
#include <string>

#include "base/services.h"
#include "commands/command_run.h"
#include "commands/direct_command.h"
#include "commands/rx_direct.h"
#include "commands/tx_direct.h"

namespace {

constexpr int32_t kChunkCode = 37;
constexpr int32_t kChunkHeaderBytes = 13;
constexpr int kChunkTries = 5;
// Silence allowed before the first good state read; a receiver gets longer once it has answered.
constexpr int kStateFailuresAtFirst = 5;
constexpr int kStateFailuresRx = 10;
constexpr int kStateFailuresTx = 5;

void RealSleep(uint32_t milliseconds) { IptvSleep(milliseconds); }

// Refusals the dialogs explain by their own status; the PC's own states 238 and 239 are not among them.
bool IsKnownRefusal(int status) {
    return status == kUpgradeRefusedType || status == kUpgradeRefusedSize || status == kUpgradeRefusedPosition ||
           status == kUpgradeRefusedWriteSize || status == kUpgradeRefusedMemory;
}

int GetState(DirectFamily family, const uint8_t target[4], int* out) {
    return family == DirectFamily::Rx ? IptvRxDirectGetUpgradeState(target, out)
                                      : IptvTxDirectGetUpgradeState(target, out);
}

int Upload(DirectFamily family, const uint8_t target[4], uint8_t imageKind, const uint8_t* image, int size,
           int waitForUpgrade, UpgradeProgress* progress, UpgradeSleepFn sleepFor) {
    if (sleepFor == nullptr) sleepFor = RealSleep;
    FirmwareUploadSteps steps(family, target, imageKind, image, size, progress);
    using Step = FirmwareUploadSteps::Step;
    Step step = Step::More;
    while (step == Step::More) step = steps.SendChunk();
    if (step == Step::Stopped) return -1;
    if (step == Step::Ended) return steps.result();

    if (!waitForUpgrade) {
        progress->state = kUpgradeStateDone;
        return steps.result();
    }
    for (;;) {
        uint32_t pauseMs = 0;
        step = steps.ReadState(pauseMs);
        if (step == Step::Stopped) return -1;
        if (step == Step::Ended) return steps.result();
        if (pauseMs > 0) sleepFor(pauseMs);
    }
}

}  // namespace

FirmwareUploadSteps::FirmwareUploadSteps(DirectFamily family, const uint8_t target[4], uint8_t imageKind,
                                         const uint8_t* image, int size, UpgradeProgress* progress)
    : m_family(family),
      m_imageKind(imageKind),
      m_image(image),
      m_size(size),
      m_progress(progress),
      m_failuresAllowed(kStateFailuresAtFirst) {
    std::memcpy(m_target, target, sizeof m_target);
}

FirmwareUploadSteps::~FirmwareUploadSteps() = default;

bool FirmwareUploadSteps::Prepare(PreparedChunk& chunk, int32_t offset) {
    const int32_t n = m_size - offset < kUpgradeChunkBytes ? m_size - offset : kUpgradeChunkBytes;
    chunk.payload.resize(static_cast<size_t>(kChunkHeaderBytes + n));
    chunk.payload[0] = m_imageKind;
    WriteBigEndian32(chunk.payload.data() + 1, static_cast<uint32_t>(m_size));
    WriteBigEndian32(chunk.payload.data() + 5, static_cast<uint32_t>(offset));
    WriteBigEndian32(chunk.payload.data() + 9, static_cast<uint32_t>(n));
    std::memcpy(chunk.payload.data() + kChunkHeaderBytes, m_image + offset, static_cast<size_t>(n));
    chunk.request = CommandSet{};
    chunk.request.code = kChunkCode;
    chunk.request.data = chunk.payload.data();
    chunk.request.length = kChunkHeaderBytes + n;
    chunk.offset = -1;
    CommandStream stream;
    if (IptvEncodeCommand(&chunk.request, &stream) != 0) return false;
    const bool sealed = DataSeal(1, stream.buffer, stream.length, chunk.packet);
    IptvFreeCommandStream(&stream);
    if (sealed) chunk.offset = offset;
    return sealed;
}

FirmwareUploadSteps::Step FirmwareUploadSteps::SendChunk() {
    // Nothing to send must not look like an upgrade: polling a device that was never sent an image
    // could report the outcome of an earlier one.
    if (m_size <= 0 || m_image == nullptr) {
        m_progress->state = kUpgradeStateUploadFailed;
        return Step::Ended;
    }
    if (m_offset >= m_size) return Step::Uploaded;
    PreparedChunk& chunk = m_chunks[m_current];
    if (chunk.offset != m_offset && !Prepare(chunk, m_offset)) {
        m_progress->state = kUpgradeStateUploadFailed;
        return Step::Ended;
    }
    const int32_t n = chunk.request.length - kChunkHeaderBytes;
    m_progress->state = kUpgradeStateSending;
    m_progress->position = m_offset;
    m_progress->refusal = 0;

    PreparedChunk& next = m_chunks[1 - m_current];
    const int32_t nextOffset = m_offset + n;
    SealedRequest sealed{&chunk.request, &chunk.packet, [&] {
                             if (nextOffset < m_size && next.offset != nextOffset) Prepare(next, nextOffset);
                         }};
    int status = 0;
    int tries = kChunkTries;
    for (;;) {
        if (m_progress->stop) return Step::Stopped;
        m_result = RunSealedCommand(m_family == DirectFamily::Rx ? CommandRoute::RxDirect : CommandRoute::TxDirect,
                                    m_target, sealed,
                                    [&](const uint8_t* data, int32_t length) {
                                        status = length > 0 ? data[0] : 0;  // no data counts as accepted
                                        return true;
                                    })
                       .result;
        if (m_result == 0 || --tries <= 0) break;
    }
    if (m_result != 0) {
        m_progress->state = kUpgradeStateUploadFailed;
        return Step::Ended;
    }
    if (status != 0) {
        m_progress->refusal = status;
        m_progress->state = IsKnownRefusal(status) ? status : kUpgradeStateRefused;
        return Step::Ended;
    }
    m_offset = nextOffset;
    m_current = 1 - m_current;
    return m_offset >= m_size ? Step::Uploaded : Step::More;
}

FirmwareUploadSteps::Step FirmwareUploadSteps::ReadState(uint32_t& pauseMs) {
    pauseMs = 0;
    if (m_progress->stop) return Step::Stopped;
    int state = 0;
    if (GetState(m_family, m_target, &state) == 0) {
        m_progress->state = state;
        m_failuresAllowed = m_family == DirectFamily::Rx ? kStateFailuresRx : kStateFailuresTx;
        if (state == kUpgradeStateDone || state == kUpgradeStateFailed) return Step::Ended;
        pauseMs = kUpgradeStatePollMs;
        return Step::More;
    }
    if (--m_failuresAllowed <= 0) {
        m_progress->state = kUpgradeStateNoResponse;
        return Step::Ended;
    }
    return Step::More;
}

int IptvRxDirectUploadFirmware(const uint8_t target[4], const uint8_t* image, int size, int waitForUpgrade,
                               UpgradeProgress* progress, UpgradeSleepFn sleepFor) {
    return Upload(DirectFamily::Rx, target, kImageKindRx, image, size, waitForUpgrade, progress, sleepFor);
}

int IptvTxDirectUploadFirmware(const uint8_t target[4], uint8_t imageKind, const uint8_t* image, int size,
                               int waitForUpgrade, UpgradeProgress* progress, UpgradeSleepFn sleepFor) {
    return Upload(DirectFamily::Tx, target, imageKind, image, size, waitForUpgrade, progress, sleepFor);
}

std::string UpgradeResultText(int32_t state) {
    switch (state) {
        case kUpgradeStateDone: return "Firmware Upgrade Is Success!";
        case kUpgradeStateFailed: return "Firmware Upgrade Is Failed!";
        case kUpgradeStateUploadFailed: return "Firmware Upload Is Failed!";
        case kUpgradeStateNoResponse: return "No Response From Target System!";
        case kUpgradeRefusedType: return "Invalid Firmware Type!";
        case kUpgradeRefusedSize: return "Invalid Firmware Size!";
        case kUpgradeRefusedPosition: return "Wrong Upload Position!";
        case kUpgradeRefusedWriteSize: return "Invalid Write Size!";
        case kUpgradeRefusedMemory: return "Target Device Memory Allocation Is Failed!";
        case kUpgradeStateRefused: return "Firmware Refused By The Target System!";
        default: return "";
    }
}
