#include "commands/firmware_upload.h"

#include <cstring>

#include "base/services.h"
#include "commands/direct_command.h"
#include "commands/rx_direct.h"
#include "commands/tx_direct.h"

namespace {

constexpr int32_t kChunkCode = 37;
constexpr int32_t kChunkHeaderBytes = 13;
constexpr size_t kChunkBufferBytes = 9000;
constexpr int kChunkTries = 5;
// Silence allowed before the first good state read; a receiver gets longer once it has answered.
constexpr int kStateFailuresAtFirst = 5;
constexpr int kStateFailuresRx = 10;
constexpr int kStateFailuresTx = 5;
constexpr uint32_t kStatePollMs = 200;

void RealSleep(uint32_t milliseconds) { IptvSleep(milliseconds); }

// Refusals the dialogs explain by their own status; the PC's own states 238 and 239 are not among them.
bool IsKnownRefusal(int status) {
    return status == kUpgradeRefusedType || status == kUpgradeRefusedSize || status == kUpgradeRefusedPosition ||
           status == kUpgradeRefusedWriteSize || status == kUpgradeRefusedMemory;
}

struct Family {
    DirectFamily direct;
    int (*getState)(const uint8_t target[4], int* out);
    int failuresAfterFirstRead;
};

int Upload(const Family& family, const uint8_t target[4], uint8_t imageKind, const uint8_t* image, int size,
           int waitForUpgrade, UpgradeProgress* progress, UpgradeSleepFn sleepFor) {
    if (sleepFor == nullptr) sleepFor = RealSleep;
    // Nothing to send must not look like an upgrade: polling a device that was never sent an image
    // could report the outcome of an earlier one.
    if (size <= 0 || image == nullptr) {
        progress->state = kUpgradeStateUploadFailed;
        return -1;
    }
    auto* pBuffer = static_cast<uint8_t*>(IptvMalloc(kChunkBufferBytes));
    if (pBuffer == nullptr) {
        progress->state = kUpgradeStateUploadFailed;
        return -1;
    }
    pBuffer[0] = imageKind;
    WriteBigEndian32(pBuffer + 1, static_cast<uint32_t>(size));

    int result = -1;
    int32_t offset = 0;
    while (offset < size) {
        const int32_t n = size - offset < kUpgradeChunkBytes ? size - offset : kUpgradeChunkBytes;
        WriteBigEndian32(pBuffer + 5, static_cast<uint32_t>(offset));
        WriteBigEndian32(pBuffer + 9, static_cast<uint32_t>(n));
        progress->state = kUpgradeStateSending;
        progress->position = offset;
        progress->refusal = 0;
        std::memcpy(pBuffer + kChunkHeaderBytes, image + offset, static_cast<size_t>(n));

        int status = 0;
        int tries = kChunkTries;
        for (;;) {
            if (progress->stop) {
                IptvFree(pBuffer);
                return -1;
            }
            result = DirectRun(family.direct, target, kChunkCode, pBuffer, n + kChunkHeaderBytes,
                               [&](const uint8_t* data, int32_t length) {
                                   status = length > 0 ? data[0] : 0;  // no data counts as accepted
                                   return true;
                               });
            if (result == 0 || --tries <= 0) break;
        }
        if (result != 0) {
            progress->state = kUpgradeStateUploadFailed;
            IptvFree(pBuffer);
            return result;
        }
        if (status != 0) {
            progress->refusal = status;
            progress->state = IsKnownRefusal(status) ? status : kUpgradeStateRefused;
            IptvFree(pBuffer);
            return result;
        }
        offset += n;
    }
    IptvFree(pBuffer);

    if (!waitForUpgrade) {
        progress->state = kUpgradeStateDone;
        return result;
    }
    int failuresAllowed = kStateFailuresAtFirst;
    for (;;) {
        if (progress->stop) return -1;
        int state = 0;
        if (family.getState(target, &state) == 0) {
            progress->state = state;
            failuresAllowed = family.failuresAfterFirstRead;
            if (state == kUpgradeStateDone || state == kUpgradeStateFailed) return result;
            sleepFor(kStatePollMs);
        } else if (--failuresAllowed <= 0) {
            progress->state = kUpgradeStateNoResponse;
            return result;
        }
    }
}

}  // namespace

int IptvRxDirectUploadFirmware(const uint8_t target[4], const uint8_t* image, int size, int waitForUpgrade,
                               UpgradeProgress* progress, UpgradeSleepFn sleepFor) {
    static const Family kRx{DirectFamily::Rx, IptvRxDirectGetUpgradeState, kStateFailuresRx};
    return Upload(kRx, target, kImageKindRx, image, size, waitForUpgrade, progress, sleepFor);
}

int IptvTxDirectUploadFirmware(const uint8_t target[4], uint8_t imageKind, const uint8_t* image, int size,
                               int waitForUpgrade, UpgradeProgress* progress, UpgradeSleepFn sleepFor) {
    static const Family kTx{DirectFamily::Tx, IptvTxDirectGetUpgradeState, kStateFailuresTx};
    return Upload(kTx, target, imageKind, image, size, waitForUpgrade, progress, sleepFor);
}
