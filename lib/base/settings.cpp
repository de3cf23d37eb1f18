#include "base/settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "base/local_socket_path.h"
#include "protocol/text_escape.h"
#include "protocol/text_fields.h"

namespace {

std::string envOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

std::string homeDir() { return envOr("HOME", "."); }

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

bool isAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

constexpr int kMaxOfflineAfterScans = 1000;
constexpr long kMaxScheduleGraceMinutes = 1440;

// A decimal number of degrees within [-limit, limit]: "52.52", "-13.4".
std::optional<double> parseDegrees(const std::string& text, double limit) {
    if (text.empty() || text.size() > 24 || text.find_first_not_of("+-.0123456789") != std::string::npos)
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size() || !(value >= -limit && value <= limit)) return std::nullopt;
    return value;
}
constexpr int kMaxScanIntervalSeconds = 9999;

// A whole decimal number from 1 to high.
bool parseCount(const std::string& text, int high, int& value) {
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const int parsed = std::stoi(text);
    if (parsed < 1 || parsed > high) return false;
    value = parsed;
    return true;
}

}  // namespace

std::string DefaultConfigPath() {
    const std::string base = envOr("XDG_CONFIG_HOME", homeDir() + "/.config");
    return base + "/corvane/corvane.conf";
}

std::string DefaultModeStorePath() {
#ifdef _WIN32
    return "C://Users/Public/XMLTEST.XML";
#else
    const std::string base = envOr("XDG_DATA_HOME", homeDir() + "/.local/share");
    return base + "/corvane/XMLTEST.XML";
#endif
}

std::string DefaultInventoryPath() {
    const std::string base = envOr("XDG_DATA_HOME", homeDir() + "/.local/share");
    return base + "/corvane/inventory.sqlite";
}

std::string ValidateCipherSettings(const std::string& key, const std::string& iv) {
    if (key.empty()) return "cipherKey is not set (32 ASCII characters, the key your devices hold)";
    if (key.size() != 32 || !isAscii(key))
        return "cipherKey must be exactly 32 printable ASCII characters (it has " + std::to_string(key.size()) + ")";
    if (iv.empty()) return "cipherIv is not set (16 ASCII characters, the IV your devices hold)";
    if (iv.size() != 16 || !isAscii(iv))
        return "cipherIv must be exactly 16 printable ASCII characters (it has " + std::to_string(iv.size()) + ")";
    return {};
}

SettingsResult LoadSettings(const std::string& configPath) {
    Settings settings;
    settings.modeStorePath = DefaultModeStorePath();
    settings.inventoryPath = DefaultInventoryPath();
    const std::string path = configPath.empty() ? DefaultConfigPath() : configPath;
    // A folder opens as a stream that reads nothing; say what is wrong instead of "key not set".
    std::error_code code;
    const auto status = std::filesystem::status(path, code);
    if (!code && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        return {std::nullopt,
                "configuration file " + path +
                    (std::filesystem::is_directory(status) ? " is a folder, not a file" : " is not a regular file")};
    std::ifstream file(path);
    if (file) {
        settings.sourcePath = path;
        std::string line;
        int number = 0;
        while (std::getline(file, line)) {
            ++number;
            const std::string text = trim(line);
            if (text.empty() || text[0] == '#' || text[0] == ';' || text[0] == '[') continue;
            const auto equals = text.find('=');
            if (equals == std::string::npos)
                return {std::nullopt, path + ":" + std::to_string(number) + ": expected 'name = value'"};
            const std::string name = trim(std::string_view(text).substr(0, equals));
            const std::string value = trim(std::string_view(text).substr(equals + 1));
            if (name == "cipherKey")
                settings.cipherKey = value;
            else if (name == "cipherIv")
                settings.cipherIv = value;
            else if (name == "modeStorePath")
                settings.modeStorePath = value;
            else if (name == "inventoryPath")
                settings.inventoryPath = value;
            else if (name == "localIp") {
                settings.localIp = ParseDottedQuad(value);
                // 0.0.0.0 would mean "any adapter", the choice this setting is there to avoid.
                if (!settings.localIp || *settings.localIp == Ipv4Octets{} ||
                    *settings.localIp == Ipv4Octets{255, 255, 255, 255})
                    return {std::nullopt, path + ":" + std::to_string(number) +
                                              ": localIp must be this PC's IPv4 address on the devices' network "
                                              "(a.b.c.d)"};
            } else if (name == "mask") {
                settings.mask = ParseDottedQuad(value);
                if (!settings.mask)
                    return {std::nullopt,
                            path + ":" + std::to_string(number) + ": mask must be an IPv4 subnet mask (a.b.c.d)"};
                if (!IsContiguousMask(*settings.mask) || *settings.mask == Ipv4Octets{})
                    return {std::nullopt, path + ":" + std::to_string(number) +
                                              ": mask must be a subnet mask: ones then zeros, such as 255.255.255.0"};
            } else if (name == "offlineAfterScans") {
                if (!parseCount(value, kMaxOfflineAfterScans, settings.offlineAfterScans))
                    return {std::nullopt, path + ":" + std::to_string(number) +
                                              ": offlineAfterScans must be a number from 1 to " +
                                              std::to_string(kMaxOfflineAfterScans)};
            } else if (name == "apiListen")
                settings.apiListen = value;
            else if (name == "localSocket") {
                if (value != kLocalSocketOff && !LocalSocketPathFits(value))
                    return {std::nullopt, path + ":" + std::to_string(number) +
                                              ": localSocket must be an absolute path of at most " +
                                              std::to_string(kMaxLocalSocketPathBytes) + " bytes, or off"};
                settings.localSocket = value;
            } else if (name == "apiToken")
                settings.apiToken = value;
            else if (name == "mqttUrl")
                settings.mqttUrl = value;
            else if (name == "mqttUser")
                settings.mqttUser = value;
            else if (name == "mqttPassword")
                settings.mqttPassword = value;
            else if (name == "mqttCaFile")
                settings.mqttCaFile = value;
            else if (name == "mqttAllowAnonymous") {
                std::string problem;
                const auto allow = ParseOnOffText(value, &problem);
                if (!allow)
                    return {std::nullopt, path + ":" + std::to_string(number) + ": mqttAllowAnonymous: " + problem};
                settings.mqttAllowAnonymous = *allow;
            } else if (name == "routerListen")
                settings.routerListen = value;
            else if (name == "routerAllowAnonymous") {
                std::string problem;
                const auto allow = ParseOnOffText(value, &problem);
                if (!allow)
                    return {std::nullopt, path + ":" + std::to_string(number) + ": routerAllowAnonymous: " + problem};
                settings.routerAllowAnonymous = *allow;
            } else if (name == "webListen")
                settings.webListen = value;
            else if (name == "webTlsCert")
                settings.webTlsCert = value;
            else if (name == "webTlsKey")
                settings.webTlsKey = value;
            else if (name == "webRoot")
                settings.webRoot = value;
            else if (name == "webAllowPlain") {
                std::string problem;
                const auto allow = ParseOnOffText(value, &problem);
                if (!allow) return {std::nullopt, path + ":" + std::to_string(number) + ": webAllowPlain: " + problem};
                settings.webAllowPlain = *allow;
            } else if (name == "webAnonymous") {
                if (value != "viewer" && value != "operator" && value != "none")
                    return {std::nullopt,
                            path + ":" + std::to_string(number) + ": webAnonymous must be viewer, operator or none"};
                settings.webAnonymous = value;
            } else if (name == "site")
                settings.site = value;
            else if (name == "haDiscovery") {
                if (value != "on" && value != "off")
                    return {std::nullopt, path + ":" + std::to_string(number) + ": haDiscovery must be on or off"};
                settings.haDiscovery = value == "on";
            } else if (name == "presenceCheck") {
                if (value != "0" && !parseCount(value, kMaxScanIntervalSeconds, settings.presenceCheckSeconds))
                    return {std::nullopt, path + ":" + std::to_string(number) +
                                              ": presenceCheck must be 0 (off) or a number of seconds from 1 to " +
                                              std::to_string(kMaxScanIntervalSeconds)};
                if (value == "0") settings.presenceCheckSeconds = 0;
            } else if (name == "scheduleZone") {
                if (value.empty() || HasControlCharacters(value))
                    return {std::nullopt, path + ":" + std::to_string(number) +
                                              ": scheduleZone must be an IANA time zone such as Europe/Berlin"};
                settings.scheduleZone = value;
            } else if (name == "latitude" || name == "longitude") {
                const double limit = name == "latitude" ? 90 : 180;
                const auto degrees = parseDegrees(value, limit);
                if (!degrees)
                    return {std::nullopt, path + ":" + std::to_string(number) + ": " + name +
                                              " must be decimal degrees from -" + std::to_string(int(limit)) + " to " +
                                              std::to_string(int(limit)) +
                                              (name == "latitude" ? " (north positive)" : " (east positive)")};
                (name == "latitude" ? settings.latitude : settings.longitude) = *degrees;
            } else if (name == "scheduleGrace") {
                const auto minutes = ParseDecimal(value, 0, kMaxScheduleGraceMinutes);
                if (!minutes)
                    return {std::nullopt, path + ":" + std::to_string(number) +
                                              ": scheduleGrace must be a number of minutes from 0 to " +
                                              std::to_string(kMaxScheduleGraceMinutes)};
                settings.scheduleGraceMinutes = static_cast<int>(*minutes);
            } else if (name == "scanInterval") {
                if (!parseCount(value, kMaxScanIntervalSeconds, settings.scanIntervalSeconds))
                    return {std::nullopt, path + ":" + std::to_string(number) +
                                              ": scanInterval must be a number of seconds from 1 to " +
                                              std::to_string(kMaxScanIntervalSeconds)};
            } else
                return {std::nullopt, path + ":" + std::to_string(number) + ": unknown setting '" + name + "'"};
        }
        if (file.bad()) return {std::nullopt, "cannot read configuration file " + path};
        if (settings.mask && !settings.localIp)
            return {std::nullopt, path + ": mask needs localIp (the mask of that address's network)"};
        if (settings.latitude.has_value() != settings.longitude.has_value())
            return {std::nullopt, path + ": latitude and longitude go together (the site, for sunrise and sunset)"};
    } else if (!configPath.empty()) {
        return {std::nullopt, "cannot read configuration file " + configPath + ": " + std::strerror(errno)};
    }
    settings.cipherKey = envOr("CORVANE_CIPHER_KEY", settings.cipherKey);
    settings.cipherIv = envOr("CORVANE_CIPHER_IV", settings.cipherIv);
    settings.modeStorePath = envOr("CORVANE_MODE_STORE", settings.modeStorePath);
    settings.inventoryPath = envOr("CORVANE_INVENTORY", settings.inventoryPath);

    if (std::string error = ValidateCipherSettings(settings.cipherKey, settings.cipherIv); !error.empty()) {
        if (settings.sourcePath.empty() && settings.cipherKey.empty())
            error += "; no configuration found: copy config/corvane.conf.sample to " + DefaultConfigPath() +
                     " and put your devices' key and IV in it, or pass --config FILE";
        else if (!settings.sourcePath.empty())
            error += " (in " + settings.sourcePath + " or the environment)";
        return {std::nullopt, error};
    }
    return {settings, {}};
}
