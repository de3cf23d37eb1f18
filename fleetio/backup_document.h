// A backup of a site: every device's identity and settings, and the stored modes, as a versioned
// JSON file. The document never holds the cipher key or IV: they belong to the configuration.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "commands/direct_command.h"

inline constexpr const char* kBackupFormat = "corvane-backup";
inline constexpr int kBackupVersion = 1;
// A site of thousands of devices is a few megabytes; anything far beyond is not a backup.
inline constexpr size_t kBackupFileLimit = 64u * 1024 * 1024;
// A backup nests four levels (a mode's rows of cells); far deeper is not one.
inline constexpr int kBackupDepthLimit = 16;

struct BackupDevice {
    DirectFamily kind = DirectFamily::Rx;
    std::string mac;  // twelve upper-case hex digits
    std::string name;
    int groupId = 0;
    int deviceId = 0;
    std::string ip;  // where the scan found it
    // Keyed as `show` prints them, in the settings table's order; null where a read failed.
    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
    // Non-empty: the device's settings could not be read, and why; identity only.
    std::string readFailed;
};

struct BackupMode {
    std::string name;
    std::vector<std::vector<std::string>> tx, rx;  // the lists' rows, cell by cell
};

struct BackupDocument {
    std::string created;  // UTC, "2026-12-15T20:41:07Z"
    std::vector<BackupDevice> devices;
    std::vector<BackupMode> modes;
};

std::string_view KindName(DirectFamily kind);  // "tx" / "rx"

nlohmann::ordered_json BackupJson(const BackupDocument& document);
// The document in text; on a refusal (not JSON, another format, another version, a malformed
// device) false with a one-line reason.
bool ParseBackup(std::string_view text, BackupDocument& document, std::string& error);

// Atomic: a failed write leaves the previous file in place.
bool WriteBackupFile(const std::string& path, const BackupDocument& document, std::string& error);
bool ReadBackupFile(const std::string& path, BackupDocument& document, std::string& error);

// A settings value as `set` takes it: on/off, the number, the text. Empty for null.
std::string SettingJsonText(const nlohmann::ordered_json& value);
