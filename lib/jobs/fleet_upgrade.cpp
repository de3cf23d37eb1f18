#include "jobs/fleet_upgrade.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "commands/firmware_upload.h"
#include "commands/rx_direct.h"
#include "commands/tx_direct.h"

namespace {

using Clock = std::chrono::steady_clock;
using Phase = FleetUpgradePhase;
using Step = FirmwareUploadSteps::Step;

uint8_t ImageKindByte(UpgradeImage image) {
    switch (image) {
        case UpgradeImage::Rx: return kImageKindRx;
        case UpgradeImage::Tx: return kImageKindTxFirmware;
        case UpgradeImage::Encoder: return kImageKindEncoder;
    }
    return kImageKindRx;
}

const char* FamilyText(DirectFamily family) { return family == DirectFamily::Rx ? "a receiver" : "a transmitter"; }

struct Slot {
    FleetUpgradeDevice status;
    UpgradeProgress progress;
    std::unique_ptr<FirmwareUploadSteps> steps;
    UpgradeSettingsSnapshot before;
    Clock::time_point next{};      // Writing: the next state read; Verifying: the next try
    Clock::time_point deadline{};  // Verifying: give up answering
};

class Run {
public:
    Run(UpgradeImage image, const std::vector<uint8_t>& bytes, const std::vector<FleetUpgradeTarget>& targets,
        const FleetUpgradeOptions& options)
        : m_image(image), m_bytes(bytes), m_targets(targets), m_options(options), m_slots(targets.size()) {}

    FleetUpgradeSummary Go() {
        for (size_t i = 0; i < m_slots.size(); ++i)
            if (!m_targets[i].kind) Finish(i, Phase::Skipped, "offline");
        for (;;) {
            if (!m_uploading) StartNext();
            if (m_uploading) SendChunk();
            ServeDue();
            if (m_uploading) continue;
            if (CanStart() && NextWaiting() < m_slots.size()) continue;
            SkipWaiting();
            const auto earliest = EarliestDue();
            if (!earliest) break;
            const auto now = Now();
            if (*earliest > now)
                Sleep(std::chrono::duration_cast<std::chrono::milliseconds>(*earliest - now +
                                                                            std::chrono::microseconds(999)));
        }
        FleetUpgradeSummary summary;
        for (Slot& s : m_slots) {
            summary.devices.push_back(s.status);
            if (s.status.phase == Phase::Done) ++summary.done;
            if (s.status.phase == Phase::Failed) ++summary.failed;
            if (s.status.phase == Phase::Skipped) ++summary.skipped;
        }
        summary.stopped = m_options.stop.stop_requested();
        summary.failureLimitReached = m_failures >= m_options.maxFailures;
        return summary;
    }

private:
    Clock::time_point Now() const { return m_options.now ? m_options.now() : Clock::now(); }
    void Sleep(std::chrono::milliseconds ms) const {
        if (m_options.sleepFor)
            m_options.sleepFor(ms);
        else
            std::this_thread::sleep_for(ms);
    }
    void Changed(size_t i) {
        if (m_options.changed) m_options.changed(i, m_slots[i].status);
    }
    const uint8_t* Address(size_t i) const { return m_targets[i].address.data(); }
    DirectFamily Family(size_t i) const { return *m_targets[i].kind; }

    bool CanStart() const { return !m_options.stop.stop_requested() && m_failures < m_options.maxFailures; }
    size_t NextWaiting() const {
        for (size_t i = 0; i < m_slots.size(); ++i)
            if (m_slots[i].status.phase == Phase::Waiting) return i;
        return m_slots.size();
    }

    void Finish(size_t i, Phase phase, std::string why) {
        FleetUpgradeDevice& d = m_slots[i].status;
        d.phase = phase;
        d.why = std::move(why);
        if (phase == Phase::Failed) ++m_failures;
        m_slots[i].steps.reset();
        Changed(i);
    }

    void SkipWaiting() {
        if (CanStart()) return;
        const std::string why = m_options.stop.stop_requested() ? "stopped"
                                                                : "stopped after " + std::to_string(m_failures) +
                                                                      (m_failures == 1 ? " failure" : " failures");
        for (size_t i = 0; i < m_slots.size(); ++i)
            if (m_slots[i].status.phase == Phase::Waiting) Finish(i, Phase::Skipped, why);
    }

    // The next waiting device that answers becomes the one uploading; its settings are read first.
    void StartNext() {
        while (CanStart()) {
            const size_t i = NextWaiting();
            if (i >= m_slots.size()) return;
            Slot& s = m_slots[i];
            s.before = ReadUpgradeSettings(Family(i), Address(i));
            if (!s.before.answered) {
                Finish(i, Phase::Skipped, "offline");
                continue;
            }
            s.status.versionBefore = s.before.firmwareVersion(m_image == UpgradeImage::Encoder);
            s.steps =
                std::make_unique<FirmwareUploadSteps>(Family(i), Address(i), ImageKindByte(m_image), m_bytes.data(),
                                                      static_cast<int>(m_bytes.size()), &s.progress);
            s.status.phase = Phase::Uploading;
            s.status.percent = 0;
            m_uploading = i;
            Changed(i);
            return;
        }
    }

    void SendChunk() {
        const size_t i = *m_uploading;
        Slot& s = m_slots[i];
        if (m_options.stop.stop_requested()) {
            m_uploading.reset();
            Finish(i, Phase::Failed, "stopped during the upload");
            return;
        }
        const Step step = s.steps->SendChunk();
        if (step == Step::Ended) {
            m_uploading.reset();
            FailWithState(i);
            return;
        }
        const int percent = static_cast<int>(int64_t{s.steps->sent()} * 100 / std::max<size_t>(m_bytes.size(), 1));
        if (step == Step::Uploaded) {
            m_uploading.reset();
            s.status.percent = 100;
            s.status.phase = Phase::Writing;
            s.next = Now();  // the first state read follows the last chunk at once
            Changed(i);
        } else if (percent != s.status.percent) {
            s.status.percent = percent;
            Changed(i);
        }
    }

    void FailWithState(size_t i) {
        Slot& s = m_slots[i];
        s.status.state = s.progress.state;
        s.status.refusal = s.progress.refusal;
        std::string why = UpgradeResultText(s.status.state);
        if (why.empty()) why = "device status " + std::to_string(s.status.state);
        if (s.status.state == kUpgradeStateRefused) why += " (status " + std::to_string(s.status.refusal) + ")";
        Finish(i, Phase::Failed, why);
    }

    // State reads and answer checks that are due, in device order.
    void ServeDue() {
        for (size_t i = 0; i < m_slots.size(); ++i) {
            Slot& s = m_slots[i];
            if (s.status.phase == Phase::Writing && s.next <= Now())
                ReadState(i);
            else if (s.status.phase == Phase::Verifying && s.next <= Now())
                Verify(i);
        }
    }

    void ReadState(size_t i) {
        Slot& s = m_slots[i];
        uint32_t pauseMs = 0;
        const Step step = s.steps->ReadState(pauseMs);
        if (step == Step::More) {
            s.next = Now() + std::chrono::milliseconds(pauseMs);
            return;
        }
        if (s.progress.state != kUpgradeStateDone) {
            FailWithState(i);
            return;
        }
        s.status.state = kUpgradeStateDone;
        s.steps.reset();
        s.status.phase = Phase::Verifying;
        s.next = Now();
        s.deadline = s.next + m_options.answerWait;
        Changed(i);
    }

    // After success: the device must answer again with its new version; a read cut short (the
    // device restarting under it) is tried again until the deadline.
    void Verify(size_t i) {
        Slot& s = m_slots[i];
        const UpgradeSettingsSnapshot after = ReadUpgradeSettings(Family(i), Address(i));
        if (!after.complete()) {
            if (Now() >= s.deadline) {
                Finish(i, Phase::Failed,
                       after.answered ? "settings could not be read after the upgrade" : "no answer after the upgrade");
                return;
            }
            s.next = Now() + m_options.answerRetry;
            return;
        }
        s.status.versionAfter = after.firmwareVersion(m_image == UpgradeImage::Encoder);
        s.status.changed = SettingDifferences(s.before, after);
        if (m_options.restoreSettings && !s.status.changed.empty()) {
            if (!s.before.complete()) {
                Finish(i, Phase::Failed, "settings not restored: they were not all read before the upgrade");
                return;
            }
            const SettingsWriteReport report = RestoreUpgradeSettings(Address(i), s.before, after);
            if (!report.ok()) {
                s.status.restoreFailed = report.failed;
                Finish(i, Phase::Failed, "settings not restored: " + report.failed + " failed");
                return;
            }
            for (const SettingDifference& d : s.status.changed) s.status.restored.push_back(d.field);
        }
        Finish(i, Phase::Done, "");
    }

    std::optional<Clock::time_point> EarliestDue() const {
        std::optional<Clock::time_point> earliest;
        for (const Slot& s : m_slots)
            if (s.status.phase == Phase::Writing || s.status.phase == Phase::Verifying)
                if (!earliest || s.next < *earliest) earliest = s.next;
        return earliest;
    }

    UpgradeImage m_image;
    const std::vector<uint8_t>& m_bytes;
    const std::vector<FleetUpgradeTarget>& m_targets;
    const FleetUpgradeOptions& m_options;
    std::vector<Slot> m_slots;
    std::optional<size_t> m_uploading;
    int m_failures = 0;
};

}  // namespace

std::optional<UpgradeImage> ParseUpgradeImage(std::string_view text) {
    if (text == "rx") return UpgradeImage::Rx;
    if (text == "tx") return UpgradeImage::Tx;
    if (text == "encoder") return UpgradeImage::Encoder;
    return std::nullopt;
}

const char* UpgradeImageText(UpgradeImage image) {
    switch (image) {
        case UpgradeImage::Rx: return "rx";
        case UpgradeImage::Tx: return "tx";
        case UpgradeImage::Encoder: return "encoder";
    }
    return "rx";
}

DirectFamily UpgradeImageFamily(UpgradeImage image) {
    return image == UpgradeImage::Rx ? DirectFamily::Rx : DirectFamily::Tx;
}

const char* FleetUpgradePhaseName(FleetUpgradePhase phase) {
    switch (phase) {
        case Phase::Waiting: return "waiting";
        case Phase::Uploading: return "uploading";
        case Phase::Writing: return "writing";
        case Phase::Verifying: return "verifying";
        case Phase::Done: return "done";
        case Phase::Failed: return "failed";
        case Phase::Skipped: return "skipped";
    }
    return "waiting";
}

std::string FleetUpgradeStateText(const FleetUpgradeDevice& d) {
    switch (d.phase) {
        case Phase::Uploading: return "uploading " + std::to_string(d.percent) + "%";
        case Phase::Done:
            if (d.versionAfter.empty()) return "done";
            // "2.1" reads as "v2.1"; a version that names itself ("RX V2.1") stays as it is.
            return (d.versionAfter[0] >= '0' && d.versionAfter[0] <= '9' ? "done v" : "done ") + d.versionAfter;
        case Phase::Failed: return "failed: " + d.why;
        case Phase::Skipped: return "skipped (" + d.why + ")";
        default: return FleetUpgradePhaseName(d.phase);
    }
}

std::string FleetUpgradeSummary::text() const {
    return std::to_string(done) + " done, " + std::to_string(failed) + " failed, " + std::to_string(skipped) +
           " skipped";
}

std::string FleetUpgradeKindProblem(UpgradeImage image, const std::vector<FleetUpgradeTarget>& targets) {
    const DirectFamily wanted = UpgradeImageFamily(image);
    for (const FleetUpgradeTarget& t : targets)
        if (t.kind && *t.kind != wanted)
            return std::string("the ") + UpgradeImageText(image) + " image is not for " + t.label + ": it is " +
                   FamilyText(*t.kind);
    return "";
}

FleetUpgradeSummary RunFleetUpgrade(UpgradeImage image, const std::vector<uint8_t>& bytes,
                                    const std::vector<FleetUpgradeTarget>& targets,
                                    const FleetUpgradeOptions& options) {
    FleetUpgradeSummary summary;
    summary.refused = FleetUpgradeKindProblem(image, targets);
    if (summary.refused.empty() && bytes.empty()) summary.refused = "the image is empty";
    if (!summary.refused.empty()) {
        summary.devices.resize(targets.size());
        return summary;
    }
    return Run(image, bytes, targets, options).Go();
}
