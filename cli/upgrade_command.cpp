#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "command.h"
#include "commands/firmware_upload.h"
#include "inventory_record.h"
#include "json_output.h"
#include "parse.h"
#include "run_cli.h"
#include "upgrade.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kMonitorInterval = std::chrono::milliseconds(500);
constexpr int kTxDotsLimit = 9;
constexpr int kRxDotsLimit = 17;
constexpr int kBarWidth = 30;
constexpr int kDefaultTimeoutSeconds = 900;

// Everything the upload thread touches; shared so that a timed-out upload never outlives it.
struct UploadJob {
    std::vector<uint8_t> image;
    UpgradeProgress progress;
    std::atomic<bool> finished{false};
};

class UpgradeCommand final : public Command {
public:
    void attach(CLI::App& root) override {
        app_ = root.add_subcommand("upgrade", "Upload a firmware image to one device and wait for its result");
        app_->add_option("IP", ipText_, "the device's IPv4 address")->required();
        app_->add_option("FILE", file_, "the image: *.pkg for rx and tx, *.bin for encoder")->required();
        app_->add_option("--image", image_,
                         "which image: rx (receiver firmware), tx (transmitter firmware) or "
                         "encoder (the transmitter's video encoder)")
            ->required()
            ->check(CLI::IsMember({"rx", "tx", "encoder"}))
            ->type_name("rx|tx|encoder");
        app_->add_option("--timeout", timeout_,
                         "give up waiting after this many seconds (default 900; 0 waits for ever)")
            ->check(CLI::Range(0, 86400))
            ->type_name("SECONDS");
        app_->footer(
            "Sends the image in chunks, then waits while the device writes it. On a terminal a progress bar\n"
            "shows the bytes sent, the rate and then the \"Upgrading\" phase. The last line is the result:\n"
            "\"Firmware Upgrade Is Success!\" (exit status 0), or another result (exit status 1):\n"
            "\"Firmware Upgrade Is Failed!\", \"Firmware Upload Is Failed!\", \"No Response From Target System!\",\n"
            "\"Invalid Firmware Type!\", \"Invalid Firmware Size!\", \"Wrong Upload Position!\", \"Invalid Write "
            "Size!\",\n"
            "\"Target Device Memory Allocation Is Failed!\", \"Firmware Refused By The Target System! (status N)\".\n"
            "A firmware file that is missing, empty, a folder or unreadable: exit status 1. --timeout also\n"
            "stops the upload's chunk retries and state reads (an exchange under way ends first, ~2 s).\n\n"
            "Examples:\n"
            "  corvane upgrade 127.0.0.13 rx-2.1.pkg --image rx\n"
            "  corvane upgrade 127.0.0.10 encoder-1.4.bin --image encoder");
    }

    int run(CliContext& context) override {
        const Ipv4 target = ParseIpv4(ipText_, "IP");
        auto job = std::make_shared<UploadJob>();
        job->image = ReadImage(file_);

        DeviceSession session(context);
        const Ipv4 address = target;
        const std::string kind = image_;
        std::thread upload([job, address, kind] {
            const int size = static_cast<int>(job->image.size());
            if (kind == "rx")
                IptvRxDirectUploadFirmware(address.data(), job->image.data(), size, 1, &job->progress);
            else
                IptvTxDirectUploadFirmware(address.data(), kind == "tx" ? kImageKindTxFirmware : kImageKindEncoder,
                                           job->image.data(), size, 1, &job->progress);
            job->finished = true;
        });

        const auto start = Clock::now();
        const auto total = static_cast<int32_t>(job->image.size());
        int dots = 0;
        const int dotsLimit = kind == "rx" ? kRxDotsLimit : kTxDotsLimit;
        bool timedOut = false;
        while (!job->finished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            if (timeout_ > 0 && seconds > timeout_) {
                timedOut = true;
                break;
            }
            if (context.terminal && Clock::now() - lastDraw_ >= kMonitorInterval) {
                const int32_t state = job->progress.state;
                context.err << "\r\033[K" << UpgradeProgressLine(state, job->progress.position, total, seconds, dots)
                            << std::flush;
                if (state == kUpgradeStateWriting) dots = dots >= dotsLimit ? 0 : dots + 1;
                lastDraw_ = Clock::now();
            }
        }
        if (context.terminal) context.err << "\r\033[K" << std::flush;
        if (timedOut) {
            // No further chunk, retry or state read; only an exchange already under way is waited for.
            job->progress.stop = true;
            upload.join();
            throw CommandFailure("no result from " + ipText_ + " within " + std::to_string(timeout_) + " s");
        }
        upload.join();

        const int32_t state = job->progress.state;
        const int32_t refusal = job->progress.refusal;
        std::string text = UpgradeResultText(state);
        if (text.empty()) text = "Upgrade ended with device status " + std::to_string(state);
        if (state == kUpgradeStateRefused) text += " (status " + std::to_string(refusal) + ")";
        if (const std::string mac = InventoryMacAt(context, Ipv4Text(target.data())); !mac.empty()) {
            const std::string what = image_ + " " + std::filesystem::path(file_).filename().string();
            if (state == kUpgradeStateDone)
                RecordEvent(context, mac, EventKind::Upgraded, {}, what);
            else
                RecordEvent(context, mac, EventKind::UpgradeFailed, {}, what + ": " + text);
        }
        if (context.json)
            context.out << JsonText(nlohmann::ordered_json{
                               {"state", state}, {"refusal", refusal}, {"result", text}, {"bytes", total}})
                        << "\n";
        else
            context.out << text << "\n";
        return state == kUpgradeStateDone ? kExitOk : kExitFailure;
    }

private:
    // A file that cannot be used is a failure (exit 1), like an unusable device; only the command
    // line itself is a usage error.
    static std::vector<uint8_t> ReadImage(const std::string& path) {
        std::error_code code;
        const auto status = std::filesystem::status(path, code);
        if (code) throw CommandFailure("cannot open firmware file " + path + ": " + code.message());
        if (std::filesystem::is_directory(status)) throw CommandFailure("firmware file " + path + " is a folder");
        if (!std::filesystem::is_regular_file(status)) throw CommandFailure("firmware file " + path + " is not a file");
        std::ifstream in(path, std::ios::binary);
        if (!in) throw CommandFailure("cannot open firmware file " + path);
        std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) throw CommandFailure("cannot read firmware file " + path);
        if (image.empty()) throw CommandFailure("firmware file " + path + " is empty");
        if (image.size() > static_cast<size_t>(INT32_MAX))
            throw CommandFailure("firmware file " + path + " is too large");
        return image;
    }

    std::string ipText_;
    std::string file_;
    std::string image_;
    int timeout_ = kDefaultTimeoutSeconds;
    Clock::time_point lastDraw_{};
};

}  // namespace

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

std::string UpgradeProgressLine(int32_t state, int32_t position, int32_t total, double seconds, int dots) {
    if (state == kUpgradeStateWriting) return "Upgrading" + std::string(static_cast<size_t>(dots), '.');
    const double fraction = total > 0 ? static_cast<double>(position) / total : 0;
    const int filled = static_cast<int>(fraction * kBarWidth);
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f KB/s", seconds > 0 ? position / 1024.0 / seconds : 0.0);
    return "[" + std::string(static_cast<size_t>(filled), '#') +
           std::string(static_cast<size_t>(kBarWidth - filled), ' ') + "] " + std::to_string(position) + "/" +
           std::to_string(total) + " bytes  " + rate;
}

std::unique_ptr<Command> MakeUpgradeCommand() { return std::make_unique<UpgradeCommand>(); }
