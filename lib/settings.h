// Configuration: the cipher pair the devices hold and the mode store's path.
#pragma once
#include <optional>
#include <string>

struct Settings {
    std::string cipherKey;      // exactly 32 ASCII characters
    std::string cipherIv;       // exactly 16 ASCII characters
    std::string modeStorePath;  // the mode store file
    std::string sourcePath;     // the file the settings came from, empty if none
};

struct SettingsResult {
    std::optional<Settings> settings;
    std::string error;  // one line naming the setting at fault; never holds a secret
};

// Default config file: $XDG_CONFIG_HOME/corvane/corvane.conf, else ~/.config/corvane/corvane.conf.
std::string DefaultConfigPath();
std::string DefaultModeStorePath();
// Reads the INI-style file (configPath empty: the default path, which may be absent), then applies
// CORVANE_CIPHER_KEY, CORVANE_CIPHER_IV and CORVANE_MODE_STORE. Key and IV must be present and of
// the right length.
SettingsResult LoadSettings(const std::string& configPath);
// Checks only; the message names the setting and the expected length.
std::string ValidateCipherSettings(const std::string& key, const std::string& iv);
