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
#include "fleet_recorder.h"
#include "fleet_upgrade.h"
#include "inventory_record.h"
#include "jobs/option_parse.h"
#include "json_output.h"
#include "run_cli.h"
#include "scan.h"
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
        app_ = root.add_subcommand("upgrade", "Upload a firmware image to devices and wait for their results");
        app_->add_option("FILE", args_,
                         "the image (*.pkg for rx and tx, *.bin for encoder), then the devices' IPv4 addresses;\n"
                         "or, for one device, IP FILE")
            ->type_name("IP")
            ->required();
        app_->add_option("--image", image_,
                         "which image: rx (receiver firmware), tx (transmitter firmware) or "
                         "encoder (the transmitter's video encoder)")
            ->required()
            ->check(CLI::IsMember({"rx", "tx", "encoder"}))
            ->type_name("rx|tx|encoder");
        auto* allRx = app_->add_flag("--all-rx", fleet_.allRx, "every receiver a scan finds");
        auto* allTx = app_->add_flag("--all-tx", fleet_.allTx, "every transmitter a scan finds");
        app_->add_option("--from-file", fleet_.listFile, "the devices' addresses, one a line ('#' starts a comment)")
            ->type_name("LIST");
        AddScanTimeOption(*app_, fleet_.scanSeconds);
        app_->add_option("--max-failures", fleet_.maxFailures,
                         "start no further upload after this many devices failed (default 1)")
            ->check(CLI::Range(1, 100000))
            ->type_name("K");
        app_->add_flag("--restore-settings", fleet_.restoreSettings,
                       "write back the settings the upgrade changed, in the setup page's order");
        app_->add_flag("--dry-run", fleet_.dryRun, "scan and list the devices that would be upgraded; send nothing");
        allRx->excludes(allTx);
        app_->add_option("--timeout", timeout_,
                         "one device: give up waiting after this many seconds (default 900; 0 waits for ever)")
            ->check(CLI::Range(0, 86400))
            ->type_name("SECONDS");
        app_->footer(
            "Several devices (FILE first): a scan (--time) finds them and their kind, which must be the\n"
            "image's, or nothing is sent. Uploads go one device at a time; while a device writes its flash\n"
            "the next one is sent its image. A device that does not answer before its turn is skipped\n"
            "(offline). After success each device must answer again; its firmware version and settings are\n"
            "read and every setting that changed is reported (--restore-settings writes them back). On a\n"
            "terminal one line per device shows: waiting, uploading N%, writing, verifying, done vX,\n"
            "failed: why, skipped (why). Ctrl-C starts no further upload and waits for the devices that are\n"
            "writing (Ctrl-C again quits at once). The last line is \"N done, M failed, K skipped\"; exit\n"
            "status 0 only when every device is done. --json prints one JSON object a line: "
            "{\"event\":\"device\",...}\n"
            "as states change, then {\"event\":\"summary\",\"done\",\"failedCount\",\"skipped\",\"leftOut\",...,\n"
            "\"failed\"}, \"failed\" listing every device not done. With --all-rx/--all-tx, known devices of the\n"
            "kind that the scan did not find are named as left out.\n\n"
            "One device (IP FILE): sends the image in chunks, then waits while the device writes it. On a\n"
            "terminal a progress bar shows the bytes sent, the rate and then the \"Upgrading\" phase. The last\n"
            "line is the result: \"Firmware Upgrade Is Success!\" (exit status 0), or another result (exit\n"
            "status 1): \"Firmware Upgrade Is Failed!\", \"Firmware Upload Is Failed!\", \"No Response From\n"
            "Target System!\", \"Invalid Firmware Type!\", \"Invalid Firmware Size!\", \"Wrong Upload Position!\",\n"
            "\"Invalid Write Size!\", \"Target Device Memory Allocation Is Failed!\", \"Firmware Refused By The\n"
            "Target System! (status N)\". --timeout also stops the upload's chunk retries and state reads (an\n"
            "exchange under way ends first, ~2 s).\n\n"
            "A firmware file that is missing, empty, a folder or unreadable: exit status 1.\n\n"
            "Examples:\n"
            "  corvane upgrade rx-2.1.pkg --image rx --all-rx --max-failures 3\n"
            "  corvane upgrade rx-2.1.pkg --image rx 127.0.0.13 127.0.0.14 --restore-settings\n"
            "  corvane --json upgrade tx-2.0.pkg --image tx --from-file lobby.txt --dry-run\n"
            "  corvane upgrade 127.0.0.13 rx-2.1.pkg --image rx\n"
            "  corvane upgrade 127.0.0.10 encoder-1.4.bin --image encoder");
    }

    int run(CliContext& context) override {
        const bool fleetOptions = fleet_.allRx || fleet_.allTx || !fleet_.listFile.empty() || fleet_.dryRun ||
                                  fleet_.restoreSettings || app_->count("--max-failures") > 0 ||
                                  app_->count("--time") > 0;
        if (LooksLikeIpv4(args_.front())) {
            if (args_.size() != 2 || fleetOptions)
                throw UsageError(
                    "upgrade: one device is IP FILE; for several devices give FILE first: "
                    "upgrade FILE --image KIND IP...");
            ipText_ = args_[0];
            file_ = args_[1];
            return RunOne(context);
        }
        fleet_.file = args_.front();
        fleet_.addresses.assign(args_.begin() + 1, args_.end());
        if (fleet_.addresses.empty() && !fleet_.allRx && !fleet_.allTx && fleet_.listFile.empty())
            throw UsageError("upgrade: name the devices: IP..., --all-rx, --all-tx or --from-file LIST");
        if (app_->count("--timeout") > 0) throw UsageError("upgrade: --timeout is for one device (IP FILE)");
        fleet_.imageKind = image_;
        fleet_.image = ReadImage(fleet_.file);
        return RunFleetUpgradeCommand(context, fleet_);
    }

private:
    static bool LooksLikeIpv4(const std::string& text) {
        try {
            ParseIpv4(text, "IP");
            return true;
        } catch (const UsageError&) {
            return false;
        }
    }

    int RunOne(CliContext& context) {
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
            const bool done = state == kUpgradeStateDone;
            RecordEvents(context,
                         {UpgradeEvent(mac, done, {}, UpgradeWhat(image_, file_), done ? "" : text, Origin::Cli)});
        }
        const bool done = state == kUpgradeStateDone;
        if (context.json)
            context.out << JsonText(nlohmann::ordered_json{
                               {"state", state},
                               {"refusal", refusal},
                               {"result", text},
                               {"bytes", total},
                               {"failed", FailedJson(done ? std::vector<std::string>{}
                                                          : std::vector<std::string>{"upgrade " + ipText_})}})
                        << "\n";
        else
            context.out << text << "\n";
        return done ? kExitOk : kExitFailure;
    }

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

    std::vector<std::string> args_;
    FleetUpgradeRequest fleet_;
    std::string ipText_;
    std::string file_;
    std::string image_;
    int timeout_ = kDefaultTimeoutSeconds;
    Clock::time_point lastDraw_{};
};

}  // namespace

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
