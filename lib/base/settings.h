// Configuration: the cipher pair the devices hold, the mode store's and the inventory's paths.
#pragma once
#include <optional>
#include <string>

#include "base/ipv4.h"

constexpr int kDefaultApiPort = 6107;

struct Settings {
    std::string cipherKey;         // exactly 32 ASCII characters
    std::string cipherIv;          // exactly 16 ASCII characters
    std::string modeStorePath;     // the mode store file
    std::string inventoryPath;     // the fleet inventory (SQLite)
    int offlineAfterScans = 2;     // consecutive scans without a reply before a device counts as offline
    int presenceCheckSeconds = 0;  // the window's Fleet tab: seconds between scans of its own; 0: none
    std::string apiListen = "127.0.0.1:" + std::to_string(kDefaultApiPort);  // corvane-server: ADDRESS:PORT
    std::string apiToken;          // corvane-server: required when apiListen is not a loopback address
    int scanIntervalSeconds = 30;  // corvane-server: seconds between background scans (scanInterval)
    std::string mqttUrl;           // corvane-server: mqtt://HOST[:PORT] or mqtts://HOST[:PORT]; empty: no MQTT
    std::string mqttUser;
    std::string mqttPassword;  // never logged
    std::string mqttCaFile;    // mqtts: the CA certificates to check the broker with
    std::string site;          // MQTT topics corvane/SITE/...; empty: the host name
    bool haDiscovery = true;   // MQTT: announce the devices to Home Assistant (haDiscovery = on|off)
    std::string localSocket;   // corvane-server's socket for the CLI on this PC; empty: the default, "off": none
    std::string scheduleZone;  // corvane-server: the IANA zone schedule entries are read in; empty: the system's
    std::optional<double> latitude, longitude;  // corvane-server: the site, for sunrise and sunset entries
    int scheduleGraceMinutes = 10;              // corvane-server: a run this late still runs; later it is missed
    std::string sourcePath;                     // the file the settings came from, empty if none

    // The PC's address on the devices' network, for a PC with several adapters; --local-ip wins.
    std::optional<Ipv4Octets> localIp;
    std::optional<Ipv4Octets> mask;  // with localIp only; ones then zeros
    // corvane-server: a broker on another machine may be used without mqttUser
    bool mqttAllowAnonymous = false;
    // corvane-server's router listener: off, on (127.0.0.1:9990), ADDRESS or ADDRESS:PORT
    std::string routerListen = "off";
    // corvane-server: the router listener may take an address other machines reach (it has no login)
    bool routerAllowAnonymous = false;
    // corvane-server's web panel: ADDRESS:PORT or off; beyond loopback only with TLS or webAllowPlain
    std::string webListen = "127.0.0.1:6180";
    std::string webTlsCert, webTlsKey;  // PEM files; both set: HTTPS only
    bool webAllowPlain = false;
    std::string webAnonymous = "none";  // viewer, operator or none: a browser that has not logged in
    std::string webRoot;                // the page's files; empty: the installed folder
};

struct SettingsResult {
    std::optional<Settings> settings;
    std::string error;  // one line naming the setting at fault; never holds a secret
};

// Default config file: $XDG_CONFIG_HOME/corvane/corvane.conf, else ~/.config/corvane/corvane.conf.
std::string DefaultConfigPath();
std::string DefaultModeStorePath();
std::string DefaultInventoryPath();
// Reads the INI-style file (configPath empty: the default path, which may be absent), then applies
// CORVANE_CIPHER_KEY, CORVANE_CIPHER_IV, CORVANE_MODE_STORE and CORVANE_INVENTORY. Key and IV must be present and of
// the right length.
SettingsResult LoadSettings(const std::string& configPath);
// Checks only; the message names the setting and the expected length.
std::string ValidateCipherSettings(const std::string& key, const std::string& iv);
