// tx IP … and rx IP …: the setup pages' direct commands by the device's IPv4 address.
#include <CLI/CLI.hpp>
#include <functional>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "command.h"
#include "commands/rx_direct.h"
#include "commands/tx_direct.h"
#include "inventory_record.h"
#include "jobs/device_restart.h"
#include "jobs/device_settings.h"
#include "jobs/routing_update.h"
#include "json_output.h"
#include "parse.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr int kBaudRates[] = {115200, 57600, 38400, 28800, 19200, 9600, 4800, 2400};

// Names for enumerated values, both ways; values without a name show as numbers.
struct Choice {
    int value;
    const char* text;
};
constexpr Choice kStreaming[] = {{0, "unicast"}, {1, "multicast"}};
constexpr Choice kOsd[] = {{0, "auto"}, {1, "on"}, {2, "off"}};
constexpr Choice kScreen[] = {{1, "on"}, {0, "off"}};
constexpr Choice kDownscaleFullHd[] = {{0, "none"}, {1, "hd"}, {2, "sd"}};
constexpr Choice kDownscaleHd[] = {{1, "none"}, {2, "sd"}};
constexpr Choice kOutputPath[] = {{0, "all"}, {1, "no-network"}, {2, "no-loopthrough"}, {3, "none"}};

template <size_t N>
Json ChoiceJson(const Choice (&choices)[N], int value) {
    for (const Choice& c : choices)
        if (c.value == value) return c.text;
    return value;
}

template <size_t N>
std::string ChoiceText(const Choice (&choices)[N], int value) {
    const Json j = ChoiceJson(choices, value);
    return j.is_string() ? j.get<std::string>() : std::to_string(value);
}

template <size_t N>
int ParseChoice(const Choice (&choices)[N], const std::string& text, const std::string& key) {
    std::string allowed;
    for (const Choice& c : choices) {
        if (text == c.text || text == std::to_string(c.value)) return c.value;
        allowed += std::string(allowed.empty() ? "" : ", ") + c.text;
    }
    throw UsageError(key + ": \"" + text + "\" is not one of " + allowed);
}

std::string FieldText(const std::array<uint8_t, 32>& field) { return NameFieldText(field.data(), field.size()); }

// One settable key: which read it rests on, and how it changes the wanted settings.
template <class S>
struct Change {
    std::string key;
    std::string readField;
    std::function<void(S&)> apply;
};

template <class S>
Change<S> ParseChange(const std::string& assignment) {
    constexpr bool isTx = std::is_same_v<S, TxDeviceSettings>;
    const auto equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0) throw UsageError("set: \"" + assignment + "\" is not KEY=VALUE");
    const std::string key = assignment.substr(0, equals);
    const std::string value = assignment.substr(equals + 1);
    const auto change = [&](const char* field, std::function<void(S&)> apply) {
        return Change<S>{key, field, std::move(apply)};
    };
    const auto address = [&](int offset) {
        const Ipv4 a = ParseIpv4(value, key);
        return change("ipSetup", [a, offset](S& s) { std::copy(a.begin(), a.end(), s.ipSetup.begin() + offset); });
    };
    if (key == "name") {
        const auto name = NameFieldFromText(value);
        return change("deviceName", [name](S& s) { s.deviceName = name; });
    }
    if (key == "dhcp") {
        const int on = ParseOnOff(value, key) ? 1 : 0;
        return change("dhcpMode", [on](S& s) { s.dhcpMode = on; });
    }
    if (key == "ip") return address(0);
    if (key == "mask") return address(4);
    if (key == "gateway") return address(8);
    if (key == "baud") {
        const long baud = ParseNumber(value, 0, 999999, key);
        if (std::find(std::begin(kBaudRates), std::end(kBaudRates), baud) == std::end(kBaudRates))
            throw UsageError("baud: " + value +
                             " is out of range (115200, 57600, 38400, 28800, 19200, 9600, 4800, 2400)");
        return change("uartBaudrate", [baud](S& s) { s.uartBaudrate = static_cast<int>(baud); });
    }
    if (key == "group") {
        const auto group = static_cast<uint16_t>(ParseNumber(value, 0, 65535, key));
        return change("groupId", [group](S& s) { s.groupId = group; });
    }
    if (key == "mac") {
        const Mac mac = ParseMac(value, key);
        return change("macAddress", [mac](S& s) { s.macAddress = mac; });
    }
    if (key == "streaming") {
        const int mode = ParseChoice(kStreaming, value, key);
        return change("streamingMode", [mode](S& s) { s.streamingMode = mode; });
    }
    if constexpr (isTx) {
        const auto bitrate = [&](uint16_t S::*field, const char* readField) {
            const auto kbps = static_cast<uint16_t>(ParseNumber(value, 0, 65535, key));
            return change(readField, [field, kbps](S& s) { s.*field = kbps; });
        };
        if (key == "bitrate-fhd") return bitrate(&S::fHdKBitrate, "fHdKBitrate");
        if (key == "bitrate-hd") return bitrate(&S::hdKBitrate, "hdKBitrate");
        if (key == "bitrate-sd") return bitrate(&S::sdKBitrate, "sdKBitrate");
        if (key == "downscale-fhd") {
            const int mode = ParseChoice(kDownscaleFullHd, value, key);
            return change("downscale", [mode](S& s) { s.fullHdDownscale = mode; });
        }
        if (key == "downscale-hd") {
            const int mode = ParseChoice(kDownscaleHd, value, key);
            return change("downscale", [mode](S& s) { s.hdDownscale = mode; });
        }
        if (key == "output-path") {
            const int path = ParseChoice(kOutputPath, value, key);
            return change("streamOutputPath", [path](S& s) { s.streamOutputPath = path; });
        }
    } else {
        if (key == "screen") {
            const int mode = ParseOnOff(value, key) ? 1 : 0;
            return change("screenMode", [mode](S& s) { s.screenMode = mode; });
        }
        if (key == "osd") {
            const int mode = ParseChoice(kOsd, value, key);
            return change("infoDisplayMode", [mode](S& s) { s.infoDisplayMode = mode; });
        }
    }
    throw UsageError(
        std::string("set: unknown key \"") + key + "\" for " + (isTx ? "tx" : "rx") +
        " (keys: name, dhcp, ip, mask, gateway, baud, group, mac, streaming, " +
        (isTx ? "bitrate-fhd, bitrate-hd, bitrate-sd, downscale-fhd, downscale-hd, output-path)" : "screen, osd)"));
}

// Key/value pairs in the order the page shows them; fields whose read failed are null.
template <class S>
Json SettingsJson(const S& s, const std::vector<std::string>& failed) {
    constexpr bool isTx = std::is_same_v<S, TxDeviceSettings>;
    const auto read = [&](const char* field) { return std::find(failed.begin(), failed.end(), field) == failed.end(); };
    Json j;
    const auto put = [&](const char* key, const char* field, Json value) {
        j[key] = read(field) ? std::move(value) : Json(nullptr);
    };
    put("name", "deviceName", FieldText(s.deviceName));
    put("dhcp", "dhcpMode", s.dhcpMode == 1);
    put("ip", "ipSetup", Ipv4Text(s.ipSetup.data()));
    put("mask", "ipSetup", Ipv4Text(s.ipSetup.data() + 4));
    put("gateway", "ipSetup", Ipv4Text(s.ipSetup.data() + 8));
    put("baud", "uartBaudrate", s.uartBaudrate);
    put("group", "groupId", s.groupId);
    put("mac", "macAddress", HexText(s.macAddress.data(), s.macAddress.size()));
    put("streaming", "streamingMode", ChoiceJson(kStreaming, s.streamingMode));
    if constexpr (isTx) {
        put("bitrate-fhd", "fHdKBitrate", s.fHdKBitrate);
        put("bitrate-hd", "hdKBitrate", s.hdKBitrate);
        put("bitrate-sd", "sdKBitrate", s.sdKBitrate);
        put("downscale-fhd", "downscale", ChoiceJson(kDownscaleFullHd, s.fullHdDownscale));
        put("downscale-hd", "downscale", ChoiceJson(kDownscaleHd, s.hdDownscale));
        put("output-path", "streamOutputPath", ChoiceJson(kOutputPath, s.streamOutputPath));
        put("tx-firmware", "firmwareVersion", FieldText(s.txFirmwareVersion));
        put("encoder-firmware", "firmwareVersion", FieldText(s.encoderFirmwareVersion));
    } else {
        put("screen", "screenMode", ChoiceJson(kScreen, s.screenMode));
        put("osd", "infoDisplayMode", ChoiceJson(kOsd, s.infoDisplayMode));
        put("tx-address", "txIpAddress", Ipv4Text(s.txIpAddress.data()));
        put("firmware", "firmwareVersion", FieldText(s.firmwareVersion));
    }
    return j;
}

void PrintJsonAsLines(std::ostream& out, const Json& j) {
    for (const auto& [key, value] : j.items()) {
        out << key << ": ";
        if (value.is_null())
            out << "(no answer)";
        else if (value.is_string())
            out << value.get<std::string>();
        else if (value.is_boolean())
            out << (value.get<bool>() ? "on" : "off");
        else
            out << JsonText(value);
        out << "\n";
    }
}

template <class S>
struct Family;
template <>
struct Family<TxDeviceSettings> {
    static constexpr const char* kName = "tx";
    static constexpr const char* kCommandPrefix = "IptvTxDirect";
    static std::string Firmware(const TxDeviceSettings& s) { return FieldText(s.txFirmwareVersion); }
    static std::string EncoderFirmware(const TxDeviceSettings& s) { return FieldText(s.encoderFirmwareVersion); }
    static std::vector<std::string> Read(const uint8_t* t, TxDeviceSettings& s) { return ReadTxDeviceSettings(t, s); }
    static SettingsWriteReport Write(const uint8_t* t, const TxDeviceSettings& h, const TxDeviceSettings& w) {
        return WriteTxDeviceSettings(t, h, w);
    }
    static DeviceStatus Status(const uint8_t* t) { return ReadTxStatus(t); }
};
template <>
struct Family<RxDeviceSettings> {
    static constexpr const char* kName = "rx";
    static constexpr const char* kCommandPrefix = "IptvRxDirect";
    static std::string Firmware(const RxDeviceSettings& s) { return FieldText(s.firmwareVersion); }
    static std::string EncoderFirmware(const RxDeviceSettings&) { return {}; }
    static std::vector<std::string> Read(const uint8_t* t, RxDeviceSettings& s) { return ReadRxDeviceSettings(t, s); }
    static SettingsWriteReport Write(const uint8_t* t, const RxDeviceSettings& h, const RxDeviceSettings& w) {
        return WriteRxDeviceSettings(t, h, w);
    }
    static DeviceStatus Status(const uint8_t* t) { return ReadRxStatus(t); }
};

template <class S>
class DirectCommand final : public Command {
    using F = Family<S>;
    static constexpr bool kIsTx = std::is_same_v<S, TxDeviceSettings>;

public:
    void attach(CLI::App& root) override {
        app_ = root.add_subcommand(F::kName, kIsTx ? "Show and change one transmitter's settings by its IPv4 address"
                                                   : "Show and change one receiver's settings by its IPv4 address");
        app_->add_option("IP", ipText_, "the device's IPv4 address (see `corvane scan`)")->required();
        app_->require_subcommand(1);
        show_ = app_->add_subcommand("show", "Read every setting the setup page reads");
        set_ = app_->add_subcommand("set", "Change settings; sends only what differs, stops at the first failure");
        set_->add_option("KEY=VALUE", assignments_, "settings to change")->required();
        reboot_ = app_->add_subcommand("reboot", "Reboot the device");
        factoryReset_ =
            app_->add_subcommand("factory-reset", "Reset the device to its factory settings (no confirmation)");
        status_ = app_->add_subcommand(
            "status", kIsTx ? "Link, video lock and HDCP" : "Link, video lock, HDCP and the address of the TX shown");
        const std::string common =
            "Keys for set (the same names as show prints):\n"
            "  name=TEXT            device name, cut to 32 UTF-8 bytes\n"
            "  dhcp=on|off          DHCP mode\n"
            "  ip=A.B.C.D mask=A.B.C.D gateway=A.B.C.D\n"
            "  baud=N               115200, 57600, 38400, 28800, 19200, 9600, 4800 or 2400\n"
            "  group=N              group id, 0 to 65535\n"
            "  mac=HEX12            MAC address\n"
            "  streaming=unicast|multicast\n";
        const std::string own =
            kIsTx ? "  bitrate-fhd=N bitrate-hd=N bitrate-sd=N   video bit rates in Kbps, 0 to 65535\n"
                    "  downscale-fhd=none|hd|sd   downscale of Full HD input\n"
                    "  downscale-hd=none|sd       downscale of HD input\n"
                    "  output-path=all|no-network|no-loopthrough|none   active video outputs (or 0-3)\n"
                  : "  screen=on|off        screen mode\n"
                    "  osd=auto|on|off      on-screen information display\n";
        const std::string name = F::kName;
        const std::string example = kIsTx ? "127.0.0.10" : "127.0.0.13";
        app_->footer(common + own +
                     "\nCommands are sent in the setup page's order; the first that fails ends the set\n" +
                     "(exit status 1, the failed command named); settings written before it stay written.\n\n" +
                     "Examples:\n  corvane " + name + " " + example + " show\n  corvane --json " + name + " " +
                     example + " show\n  corvane " + name + " " + example + " set name=\"Hall\" group=4" +
                     (kIsTx ? " bitrate-fhd=18000" : " osd=off") + "\n  corvane " + name + " " + example +
                     " status\n  corvane " + name + " " + example + " reboot");
    }

    int run(CliContext& context) override {
        const Ipv4 target = ParseIpv4(ipText_, "IP");
        std::vector<Change<S>> changes;
        if (set_->parsed())
            for (const std::string& a : assignments_) changes.push_back(ParseChange<S>(a));

        DeviceSession session(context);
        const std::string where = std::string(F::kName) + " " + ipText_;
        if (reboot_->parsed() || factoryReset_->parsed()) {
            const bool reboot = reboot_->parsed();
            const RestartKind kind = reboot ? RestartKind::Reboot : RestartKind::FactoryReset;
            if (!RunRestart(kIsTx ? DirectFamily::Tx : DirectFamily::Rx, kind, target.data()).accepted)
                throw CommandFailure((reboot ? "reboot" : "factory reset") + std::string(" failed: no answer from ") +
                                     where);
            if (const std::string mac = InventoryMacAt(context, Ipv4Text(target.data())); !mac.empty())
                RecordEvent(context, mac, reboot ? EventKind::Rebooted : EventKind::FactoryReset, {}, {});
            if (context.json)
                context.out << JsonText(Json{{"ok", true}}) << "\n";
            else
                context.out << (reboot ? "rebooting " : "factory reset sent to ") << where << "\n";
            return kExitOk;
        }
        if (status_->parsed()) return status(context, target, where);

        S have;
        const std::vector<std::string> failed = F::Read(target.data(), have);
        if (failed.size() == ReadCount()) throw CommandFailure("no answer from " + where);
        const auto read = [&](const char* field) {
            return std::find(failed.begin(), failed.end(), field) == failed.end();
        };
        // The device's own answer names it best; the inventory's address is the fallback.
        const std::string mac = read("macAddress") ? HexText(have.macAddress.data(), have.macAddress.size())
                                                   : InventoryMacAt(context, Ipv4Text(target.data()));
        if (show_->parsed()) {
            const Json j = SettingsJson(have, failed);
            if (!mac.empty()) {
                const bool firmwareRead = read("firmwareVersion");
                RecordSettings(context, mac, JsonText(j), firmwareRead ? F::Firmware(have) : "",
                               firmwareRead ? F::EncoderFirmware(have) : "");
            }
            if (context.json)
                context.out << JsonText(j) << "\n";
            else
                PrintJsonAsLines(context.out, j);
            if (failed.empty()) return kExitOk;
            context.err << "corvane: " << failed.size() << " settings could not be read from " << where << "\n";
            return kExitFailure;
        }

        S wanted = have;
        for (const Change<S>& c : changes) {
            // Comparing with a value that was never read would send or skip the wrong thing.
            if (std::find(failed.begin(), failed.end(), c.readField) != failed.end())
                throw CommandFailure("cannot change " + c.key + ": its current value could not be read from " + where);
            c.apply(wanted);
        }
        const SettingsWriteReport report = F::Write(target.data(), have, wanted);
        if (!mac.empty())
            RecordSettingWrites(context, mac, F::kCommandPrefix, SettingsJson(have, failed),
                                SettingsJson(wanted, failed), report);
        if (context.json) {
            Json j{{"sent", report.sent},
                   {"failed",
                    FailedJson(report.ok() ? std::vector<std::string>{} : std::vector<std::string>{report.failed})}};
            context.out << JsonText(j) << "\n";
        } else {
            for (const std::string& sent : report.sent) context.out << "ok      " << sent << "\n";
            if (!report.failed.empty()) context.out << "FAILED  " << report.failed << "\n";
            if (report.sent.empty() && report.ok()) context.out << "nothing to change\n";
        }
        if (!report.ok()) {
            context.err << "corvane: " << report.failed << " failed; later settings were not sent\n";
            return kExitFailure;
        }
        return kExitOk;
    }

private:
    static size_t ReadCount() { return kIsTx ? 13 : 11; }

    int status(CliContext& context, const Ipv4& target, const std::string& where) const {
        const DeviceStatus s = F::Status(target.data());
        if (!s.ok) throw CommandFailure("status: no answer from " + where);
        Json j{{"link", s.lanStatus != 0 ? "Link Up" : "Link Down"},
               {"videoLock", s.videoLockMode != 0 ? "Lock" : "Unlock"},
               {"hdcp", s.videoHdcpMode != 0 ? "On" : "Off"}};
        if (!kIsTx) j["txAddress"] = Ipv4Text(s.txIpAddress.data());
        if (context.json) {
            context.out << JsonText(j) << "\n";
        } else {
            context.out << "link: " << j["link"].get<std::string>()
                        << "\nvideo lock: " << j["videoLock"].get<std::string>()
                        << "\nhdcp: " << j["hdcp"].get<std::string>() << "\n";
            if (!kIsTx) context.out << "tx address: " << j["txAddress"].get<std::string>() << "\n";
        }
        return kExitOk;
    }

    std::string ipText_;
    std::vector<std::string> assignments_;
    CLI::App* show_ = nullptr;
    CLI::App* set_ = nullptr;
    CLI::App* reboot_ = nullptr;
    CLI::App* factoryReset_ = nullptr;
    CLI::App* status_ = nullptr;
};

}  // namespace

std::unique_ptr<Command> MakeDirectCommand(bool isTx) {
    if (isTx) return std::make_unique<DirectCommand<TxDeviceSettings>>();
    return std::make_unique<DirectCommand<RxDeviceSettings>>();
}
