// Every setting of a device that a user reads or changes by name, one row each: the key the command
// line, the control server and backups use, the label the setup page shows, the commands that read
// and write it, how its value is typed and shown, its range, and the kinds that have it. The setup
// pages, `corvane tx|rx show|set` and their help read these rows; the reads and Update's writes
// themselves (their order, what differs) are in device_settings.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/direct_command.h"
#include "jobs/address_check.h"
#include "jobs/device_settings.h"

enum class SettingFormat {
    Text,     // UTF-8 in a 32-byte field, cut to fit
    Switch,   // on/off (also 1/0, true/false, yes/no)
    Address,  // a.b.c.d
    Mac,      // twelve hex digits, ':' or '-' between pairs allowed
    Number,   // decimal within [low, high]
    Listed,   // decimal, one of the choices' values (baud rates)
    Choice,   // one of the choices, by name or by value
};

struct SettingChoice {
    int value;
    const char* text;     // what show prints and set takes
    const char* caption;  // the page's combo item, in the combo's order
};

// Where a row's value lives in a record: exactly one of the pointers is set.
struct SettingSlot {
    const int* number = nullptr;
    const uint16_t* number16 = nullptr;
    const uint8_t* bytes = nullptr;
    size_t size = 0;
};

struct DeviceSetting {
    const char* key;           // "bitrate-fhd"
    const char* label;         // "FHD bit rate"
    const char* field;         // the read it rests on, as ReadTx/RxDeviceSettings name a failed one
    const char* readCommand;   // after the family's prefix ("IptvTxDirect"): "GetVideoBitrate"
    const char* writeCommand;  // "SetVideoBitrate"; nullptr: read only
    SettingFormat format;
    long low = 0, high = 0;                  // Number
    std::span<const SettingChoice> choices;  // Listed, Choice
    const char* help = "";
    SettingSlot (*tx)(const TxDeviceSettings&) = nullptr;  // nullptr: transmitters do not have it
    SettingSlot (*rx)(const RxDeviceSettings&) = nullptr;

    bool writable() const { return writeCommand != nullptr; }
    bool has(DirectFamily family) const { return family == DirectFamily::Tx ? tx != nullptr : rx != nullptr; }
};

// The rows of one kind, in the order show prints them and a backup stores them.
std::vector<const DeviceSetting*> SettingsOf(DirectFamily family);
// nullptr when the kind has no such key.
const DeviceSetting* FindSetting(DirectFamily family, std::string_view key);
// The keys set takes, ", "-separated, for messages.
std::string SettingKeysText(DirectFamily family);
// One line per key set takes ("  baud=N               UART baud rate: 115200, ..."), for --help.
std::string SettingsHelp(DirectFamily family);
// "IptvTxDirect" + command: the name a SettingsWriteReport uses.
std::string SettingCommandName(DirectFamily family, const char* command);

// A value as show prints it: a switch is a bool, a number or an unnamed choice a number, the rest
// text (a choice's name, a name, an address, a MAC in upper-case hex).
using SettingValue = std::variant<bool, long, std::string>;
SettingValue SettingValueOf(const DeviceSetting& setting, const TxDeviceSettings& settings);
SettingValue SettingValueOf(const DeviceSetting& setting, const RxDeviceSettings& settings);
// "on"/"off", the number, or the text.
std::string SettingValueText(const SettingValue& value);

// The page's combo position for a value (unknown values show as the first item) and the value of a
// position (anything outside the list writes the first item's value). Listed and Choice rows.
int ChoicePosition(const DeviceSetting& setting, int value);
int ChoiceValue(const DeviceSetting& setting, int position);
// "FHD bit rate" for a field a read or a write named ("fHdKBitrate"); fields no key rests on alone
// have their own captions; an unknown field is returned as it is.
std::string SettingFieldLabel(const std::string& field);

// One typed value, ready to go into a record.
struct SettingChange {
    const DeviceSetting* setting = nullptr;
    long number = 0;             // Switch (0/1), Number, Listed, Choice
    std::vector<uint8_t> bytes;  // Text (the whole field), Address, Mac
};
// The text as a user typed it; nullopt when it is not a value of the row, problem saying why
// ("\"x\" is neither on nor off"). A read-only row takes nothing.
std::optional<SettingChange> ParseSettingValue(const DeviceSetting& setting, std::string_view text,
                                               std::string& problem);
void ApplySetting(const SettingChange& change, TxDeviceSettings& settings);
void ApplySetting(const SettingChange& change, RxDeviceSettings& settings);

// One device's settings of either kind, by address, for callers that hold a kind rather than a type
// (the control server, backups).
struct DeviceSettingsRecord {
    DirectFamily family = DirectFamily::Tx;
    std::variant<TxDeviceSettings, RxDeviceSettings> values;
    std::vector<std::string> failed;  // fields whose read failed

    // Some read got an answer.
    bool answered() const;
    bool wasRead(const DeviceSetting& setting) const;
    // nullopt when its read failed.
    std::optional<SettingValue> value(const DeviceSetting& setting) const;
};
DeviceSettingsRecord ReadDeviceSettingsRecord(DirectFamily family, const uint8_t target[4],
                                              const std::stop_token& stop = {});

// Changes on top of have: the record to write, or the first change whose setting was not read (a
// change compared with a value never read would send or skip the wrong thing).
struct SettingChanges {
    DeviceSettingsRecord wanted;
    const DeviceSetting* unread = nullptr;
};
SettingChanges WithChanges(const DeviceSettingsRecord& have, const std::vector<SettingChange>& changes);
// The rules a changed record must meet beyond each value's own (the address block's, with the other
// devices known): the key and why ("ip: 10.0.0.5 is already the address of ..."), or nullopt.
std::optional<std::string> CheckSettingsChange(const DeviceSettingsRecord& have, const DeviceSettingsRecord& wanted,
                                               const std::vector<KnownAddress>& known);
// WriteTx/RxDeviceSettings for either kind.
SettingsWriteReport WriteDeviceSettingsRecord(const uint8_t target[4], const DeviceSettingsRecord& have,
                                              const DeviceSettingsRecord& wanted);

// What a write changed, key by key: each key whose value differs between have and wanted and whose
// command the device accepted. A command that also failed (one of several bit rates) does not
// count: a change that may not have happened is not reported.
struct SettingEdit {
    const DeviceSetting* setting;
    std::string oldText, newText;  // SettingValueText
};
std::vector<SettingEdit> AcceptedSettingEdits(const DeviceSettingsRecord& have, const DeviceSettingsRecord& wanted,
                                              const SettingsWriteReport& report);
