/*
 * Holds one table of device settings and the functions that read, parse, show, apply, check and
 * write them for transmitter and receiver settings records. Each row carries per-family slot
 * functions that point into a TxDeviceSettings or RxDeviceSettings struct: ValueOf reads a
 * SettingValue through a slot, and Apply writes a parsed SettingChange through the same slot. The
 * public functions are used in this order: ReadDeviceSettingsRecord fills a record and its list of
 * failed fields, ParseSettingValue turns text into changes, WithChanges applies them to a copy,
 * CheckSettingsChange checks the address block, WriteDeviceSettingsRecord sends, and
 * AcceptedSettingEdits lists the edits the write report confirms.
 */
#include "jobs/setting_table.h"

#include <algorithm>
#include <cstring>

#include "jobs/ip_rules.h"
#include "jobs/routing_update.h"
#include "protocol/text_fields.h"

namespace {

// Each choice pairs a stored number with the text that ParseSettingValue accepts and ValueOf
// returns. ChoicePosition and ChoiceValue work by index, so the order of entries matters.
constexpr SettingChoice kStreaming[] = {{0, "unicast", "Unicast"}, {1, "multicast", "Multicast"}};
// A Listed row takes the number itself as typed. ParseSettingValue accepts only these values, so
// 9601 is refused even though it is a number.
constexpr SettingChoice kBaudRates[] = {
    {115200, "115200", "115200"}, {57600, "57600", "57600"}, {38400, "38400", "38400"}, {28800, "28800", "28800"},
    {19200, "19200", "19200"},    {9600, "9600", "9600"},    {4800, "4800", "4800"},    {2400, "2400", "2400"}};
constexpr SettingChoice kDownscaleFullHd[] = {
    {0, "none", "Full HD"}, {1, "hd", "Full HD -> HD"}, {2, "sd", "Full HD -> SD"}};
// This list starts at value 1, so position 0 holds value 1; ChoicePosition(row, 1) gives 0.
constexpr SettingChoice kDownscaleHd[] = {{1, "none", "HD"}, {2, "sd", "HD -> SD"}};
constexpr SettingChoice kOutputPath[] = {{0, "all", "Loopthrough and Network Output"},
                                         {1, "no-network", "Disable Network Output"},
                                         {2, "no-loopthrough", "Disable Loopthrough Output"},
                                         {3, "none", "Disable All Video Output"}};
// "on" comes first and "off" second so that IsOnOff holds. ParseSettingValue then maps "on" to
// choices[0].value, which is 1.
constexpr SettingChoice kScreen[] = {{1, "on", "Screen On"}, {0, "off", "Screen Off"}};
constexpr SettingChoice kOsd[] = {
    {0, "auto", "Info Display Auto Mode"}, {1, "on", "Info Display On Mode"}, {2, "off", "Info Display Off Mode"}};

// A slot points at exactly one place: an int, a uint16_t or a byte range, with the other pointers
// left null. ValueOf and Apply tell the kinds apart by these null pointers.
SettingSlot Slot(const int& value) { return {&value, nullptr, nullptr, 0}; }
SettingSlot Slot(const uint16_t& value) { return {nullptr, &value, nullptr, 0}; }
// The byte range defaults to the whole array. The ipSetup rows use offsets 0, 4 and 8 with size 4,
// so the mask is bytes 4 to 7 of the same array.
template <size_t N>
SettingSlot Slot(const std::array<uint8_t, N>& field, size_t offset = 0, size_t size = N) {
    return {nullptr, nullptr, field.data() + offset, size};
}

// A row both kinds have: the slot is the same member in both records.
template <class F>
DeviceSetting Both(DeviceSetting row, F slot) {
    // The same generic lambda is converted once for each record type, so the member it names must
    // exist in both TxDeviceSettings and RxDeviceSettings.
    row.tx = slot;
    row.rx = slot;
    return row;
}
template <class F>
DeviceSetting TxOnly(DeviceSetting row, F slot) {
    row.tx = slot;
    return row;
}
template <class F>
DeviceSetting RxOnly(DeviceSetting row, F slot) {
    row.rx = slot;
    return row;
}

using F = SettingFormat;
// One setting a row.
// clang-format off
const DeviceSetting kRows[] = {
    Both({"name", "Device Name", "deviceName", "GetDeviceName", "SetDeviceName", F::Text, 0, 0, {},
          "device name: 1 to 32 bytes of UTF-8, no control characters"}, [](const auto& s) { return Slot(s.deviceName); }),
    Both({"dhcp", "DHCP", "dhcpMode", "GetDhcpMode", "SetDhcpMode", F::Switch, 0, 0, {},
          "DHCP mode"}, [](const auto& s) { return Slot(s.dhcpMode); }),
    Both({"ip", "IP", "ipSetup", "GetIpAddress", "SetIpAddress", F::Address, 0, 0, {},
          "IP address"}, [](const auto& s) { return Slot(s.ipSetup, 0, 4); }),
    Both({"mask", "Netmask", "ipSetup", "GetIpAddress", "SetIpAddress", F::Address, 0, 0, {},
          "subnet mask"}, [](const auto& s) { return Slot(s.ipSetup, 4, 4); }),
    Both({"gateway", "Gateway", "ipSetup", "GetIpAddress", "SetIpAddress", F::Address, 0, 0, {},
          "gateway (0.0.0.0: none)"}, [](const auto& s) { return Slot(s.ipSetup, 8, 4); }),
    Both({"baud", "Uart Baudrate", "uartBaudrate", "GetUartBaudrate", "SetUartBaudrate", F::Listed, 0, 0, kBaudRates,
          "UART baud rate"}, [](const auto& s) { return Slot(s.uartBaudrate); }),
    Both({"group", "Group ID", "groupId", "GetGroupId", "SetGroupId", F::Number, 0, 65535, {},
          "group id"}, [](const auto& s) { return Slot(s.groupId); }),
    Both({"mac", "Mac Address", "macAddress", "GetMacAddress", "SetMacAddress", F::Mac, 0, 0, {},
          "MAC address"}, [](const auto& s) { return Slot(s.macAddress); }),
    Both({"streaming", "Streaming Mode", "streamingMode", "GetStreamingMode", "SetStreamingMode", F::Choice, 0, 0,
          kStreaming, "streaming mode"}, [](const auto& s) { return Slot(s.streamingMode); }),
    TxOnly({"bitrate-fhd", "FHD bit rate", "fHdKBitrate", "GetVideoBitrate", "SetVideoBitrate", F::Number, 0, 65535, {},
            "Full HD video bit rate in Kbps"}, [](const TxDeviceSettings& s) { return Slot(s.fHdKBitrate); }),
    TxOnly({"bitrate-hd", "HD bit rate", "hdKBitrate", "GetVideoBitrate", "SetVideoBitrate", F::Number, 0, 65535, {},
            "HD video bit rate in Kbps"}, [](const TxDeviceSettings& s) { return Slot(s.hdKBitrate); }),
    TxOnly({"bitrate-sd", "SD bit rate", "sdKBitrate", "GetVideoBitrate", "SetVideoBitrate", F::Number, 0, 65535, {},
            "SD video bit rate in Kbps"}, [](const TxDeviceSettings& s) { return Slot(s.sdKBitrate); }),
    TxOnly({"downscale-fhd", "Full HD downscale", "downscale", "GetDownscaleMode", "SetDownscaleMode", F::Choice, 0, 0,
            kDownscaleFullHd, "downscale of Full HD input"},
           [](const TxDeviceSettings& s) { return Slot(s.fullHdDownscale); }),
    TxOnly({"downscale-hd", "HD downscale", "downscale", "GetDownscaleMode", "SetDownscaleMode", F::Choice, 0, 0,
            kDownscaleHd, "downscale of HD input"}, [](const TxDeviceSettings& s) { return Slot(s.hdDownscale); }),
    TxOnly({"output-path", "Stream Output Path", "streamOutputPath", "GetStreamOutputPath", "SetStreamOutputPath",
            F::Choice, 0, 0, kOutputPath, "active video outputs"},
           [](const TxDeviceSettings& s) { return Slot(s.streamOutputPath); }),
    TxOnly({"tx-firmware", "Tx Version", "firmwareVersion", "GetFirmwareVersion", nullptr, F::Text, 0, 0, {},
            "transmitter firmware version"}, [](const TxDeviceSettings& s) { return Slot(s.txFirmwareVersion); }),
    TxOnly({"encoder-firmware", "Encoder Version", "firmwareVersion", "GetFirmwareVersion", nullptr, F::Text, 0, 0, {},
            "encoder firmware version"}, [](const TxDeviceSettings& s) { return Slot(s.encoderFirmwareVersion); }),
    RxOnly({"screen", "Screen", "screenMode", "GetScreenMode", "SetScreenMode", F::Choice, 0, 0, kScreen,
            "screen mode"}, [](const RxDeviceSettings& s) { return Slot(s.screenMode); }),
    RxOnly({"osd", "Info Display", "infoDisplayMode", "GetInfoDisplayMode", "SetInfoDisplayMode", F::Choice, 0, 0, kOsd,
            "on-screen information display"}, [](const RxDeviceSettings& s) { return Slot(s.infoDisplayMode); }),
    RxOnly({"tx-address", "TX address", "txIpAddress", "GetTxIpAddress", nullptr, F::Address, 0, 0, {},
            "address of the transmitter shown"}, [](const RxDeviceSettings& s) { return Slot(s.txIpAddress); }),
    RxOnly({"firmware", "firmware version", "firmwareVersion", "GetFirmwareVersion", nullptr, F::Text, 0, 0, {},
            "firmware version"}, [](const RxDeviceSettings& s) { return Slot(s.firmwareVersion); }),
};
// clang-format on

// Fields that no single key names: a read that brings several keys, or a write's own field.
constexpr std::pair<const char*, const char*> kFieldLabels[] = {
    {"ipSetup", "IP Setup"},         {"downscale", "Downscale Setup"},        {"fullHdDownscale", "Full HD downscale"},
    {"hdDownscale", "HD downscale"}, {"firmwareVersion", "firmware version"},
};

// A choice set of exactly "on" and "off" takes what a switch takes.
bool IsOnOff(std::span<const SettingChoice> choices) {
    // Order matters: choices[0] must be "on" and choices[1] "off", because ParseSettingValue maps
    // on to index 0 and off to index 1.
    return choices.size() == 2 && std::strcmp(choices[0].text, "on") == 0 && std::strcmp(choices[1].text, "off") == 0;
}

// Puts separator between items and last before the final item. For the baud rates with ", " and "
// or " this gives "115200, 57600, ..., 4800 or 2400"; a single choice gets no separator at all.
std::string ListedText(std::span<const SettingChoice> choices, const char* separator, const char* last) {
    std::string text;
    for (size_t i = 0; i < choices.size(); ++i) {
        if (i > 0) text += i + 1 == choices.size() ? last : separator;
        text += choices[i].text;
    }
    return text;
}

// Builds the value part of the left column in SettingsHelp. A Choice row shows its texts joined by
// "|", for example "unicast|multicast".
std::string Placeholder(const DeviceSetting& s) {
    switch (s.format) {
        case F::Text: return "TEXT";
        case F::Switch: return "on|off";
        case F::Address: return "A.B.C.D";
        case F::Mac: return "HEX12";
        case F::Number:
        case F::Listed: return "N";
        case F::Choice: return ListedText(s.choices, "|", "|");
    }
    // Reached only for a format value outside the enumerators.
    return {};
}

std::string HelpText(const DeviceSetting& s) {
    std::string text = s.help;
    // Only Number rows add a range; for the group row this gives "group id, 0 to 65535".
    if (s.format == F::Number) text += ", " + std::to_string(s.low) + " to " + std::to_string(s.high);
    if (s.format == F::Listed) text += ": " + ListedText(s.choices, ", ", " or ");
    return text;
}

// Picks the tx or the rx slot function at compile time from the settings type.
template <class S>
SettingSlot SlotOf(const DeviceSetting& setting, const S& settings) {
    if constexpr (std::is_same_v<S, TxDeviceSettings>)
        return setting.tx(settings);
    else
        return setting.rx(settings);
}

template <class S>
SettingValue ValueOf(const DeviceSetting& setting, const S& settings) {
    const SettingSlot slot = SlotOf(setting, settings);
    // Byte formats return text straight away. For Text, NameFieldText stops at the first zero
    // byte.
    switch (setting.format) {
        case F::Text: return NameFieldText(slot.bytes, slot.size);
        case F::Address: return Ipv4Text(slot.bytes);
        case F::Mac: return MacText(slot.bytes);
        default: break;
    }
    // Reads the int slot when there is one and the uint16_t slot otherwise, widened to long.
    const long number = slot.number ? *slot.number : *slot.number16;
    // A Switch is on only for exactly 1; any other stored number reads as off.
    if (setting.format == F::Switch) return number == 1;
    // For example, a streamingMode of 1 gives "multicast". A number with no matching choice falls
    // through and is returned as a number.
    if (setting.format == F::Choice)
        for (const SettingChoice& c : setting.choices)
            if (c.value == number) return std::string(c.text);
    return number;
}

template <class S>
void Apply(const SettingChange& change, S& settings) {
    // Copies at most slot.size bytes; a shorter change leaves the remaining bytes of the field
    // unchanged. The const_cast writes are allowed because the pointed-to members belong to the
    // non-const settings argument.
    const SettingSlot slot = SlotOf(*change.setting, settings);
    // The slot points into settings, which this function may change.
    if (slot.bytes)
        std::copy_n(change.bytes.begin(), std::min(change.bytes.size(), slot.size), const_cast<uint8_t*>(slot.bytes));
    else if (slot.number)
        *const_cast<int*>(slot.number) = static_cast<int>(change.number);
    else
        *const_cast<uint16_t*>(slot.number16) = static_cast<uint16_t>(change.number);
}

}  // namespace

// Returns pointers into the static table in kRows order, so they stay valid for the whole run.
std::vector<const DeviceSetting*> SettingsOf(DirectFamily family) {
    std::vector<const DeviceSetting*> rows;
    for (const DeviceSetting& row : kRows)
        if (row.has(family)) rows.push_back(&row);
    return rows;
}

// Returns the first row with this key that belongs to the family, or nullptr. For example,
// "firmware" is found only for Rx and "tx-firmware" only for Tx.
const DeviceSetting* FindSetting(DirectFamily family, std::string_view key) {
    for (const DeviceSetting& row : kRows)
        if (row.has(family) && key == row.key) return &row;
    return nullptr;
}

// Leaves out rows that are not writable(), so the list names only keys that ParseSettingValue can
// accept.
std::string SettingKeysText(DirectFamily family) {
    std::string text;
    for (const DeviceSetting* row : SettingsOf(family)) {
        if (!row->writable()) continue;
        if (!text.empty()) text += ", ";
        text += row->key;
    }
    return text;
}

std::string SettingsHelp(DirectFamily family) {
    constexpr size_t kColumn = 21;
    std::string text;
    for (const DeviceSetting* row : SettingsOf(family)) {
        if (!row->writable()) continue;
        std::string left = std::string(row->key) + "=" + Placeholder(*row);
        // Pads the left part to 21 characters, or to 2 spaces past its end when it is longer.
        // "name=TEXT" (9 characters) gets 12 spaces, while the long output-path placeholder gets
        // 2.
        left.resize(std::max(left.size() + 2, kColumn), ' ');
        text += "  " + left + HelpText(*row) + "\n";
    }
    return text;
}

std::string SettingCommandName(DirectFamily family, const char* command) {
    // Tx with "SetGroupId" gives "IptvTxDirectSetGroupId". AcceptedSettingEdits matches the write
    // report against names built here.
    return std::string(family == DirectFamily::Tx ? "IptvTxDirect" : "IptvRxDirect") + command;
}

SettingValue SettingValueOf(const DeviceSetting& setting, const TxDeviceSettings& settings) {
    return ValueOf(setting, settings);
}
SettingValue SettingValueOf(const DeviceSetting& setting, const RxDeviceSettings& settings) {
    return ValueOf(setting, settings);
}

std::string SettingValueText(const SettingValue& value) {
    // Mirrors the three kinds ValueOf produces: a bool becomes on or off, a long becomes decimal
    // text, and a string is returned as it is.
    if (const bool* on = std::get_if<bool>(&value)) return *on ? "on" : "off";
    if (const long* number = std::get_if<long>(&value)) return std::to_string(*number);
    return std::get<std::string>(value);
}

// A value that is not among the choices gives position 0, the first choice.
int ChoicePosition(const DeviceSetting& setting, int value) {
    for (size_t i = 0; i < setting.choices.size(); ++i)
        if (setting.choices[i].value == value) return static_cast<int>(i);
    return 0;
}

// An empty list gives 0; a position outside the list gives the first choice's value.
int ChoiceValue(const DeviceSetting& setting, int position) {
    if (setting.choices.empty()) return 0;
    const bool inside = position >= 0 && static_cast<size_t>(position) < setting.choices.size();
    return setting.choices[inside ? static_cast<size_t>(position) : 0].value;
}

std::string SettingFieldLabel(const std::string& field) {
    // kFieldLabels is checked first because fields such as ipSetup, downscale and firmwareVersion
    // are shared by several rows. "ipSetup" gives "IP Setup" rather than the label of the first
    // row that uses it. An unknown field is returned unchanged.
    for (const auto& [name, label] : kFieldLabels)
        if (field == name) return label;
    for (const DeviceSetting& row : kRows)
        if (field == row.field) return row.label;
    return field;
}

std::optional<SettingChange> ParseSettingValue(const DeviceSetting& setting, std::string_view text,
                                               std::string& problem) {
    // change.setting is set before any check. Every failure path fills problem and returns
    // nullopt.
    SettingChange change;
    change.setting = &setting;
    if (!setting.writable()) {
        problem = "cannot be changed";
        return std::nullopt;
    }
    switch (setting.format) {
        case F::Text: {
            // The text is validated first; the 32-byte field built from it is then stored whole as
            // the change's bytes.
            if (!ParseDeviceName(text, &problem)) return std::nullopt;
            const auto field = NameFieldFromText(text);
            change.bytes.assign(field.begin(), field.end());
            return change;
        }
        case F::Address: {
            const auto address = ParseDottedQuad(std::string(text));
            if (!address) {
                problem = "\"" + std::string(text) + "\" is not an IPv4 address (a.b.c.d)";
                return std::nullopt;
            }
            change.bytes.assign(address->begin(), address->end());
            return change;
        }
        case F::Mac: {
            const auto mac = ParseMacText(text, &problem);
            if (!mac) return std::nullopt;
            change.bytes.assign(mac->begin(), mac->end());
            return change;
        }
        case F::Switch: {
            const auto on = ParseOnOffText(text, &problem);
            if (!on) return std::nullopt;
            change.number = *on ? 1 : 0;
            return change;
        }
        case F::Number: {
            // The bounds come from the row, so group and bit-rate values outside 0 to 65535 are
            // refused here.
            const auto number = ParseDecimal(text, setting.low, setting.high, &problem);
            if (!number) return std::nullopt;
            change.number = *number;
            return change;
        }
        case F::Listed: {
            const std::string allowed = ListedText(setting.choices, ", ", ", ");
            // Any number up to 999999 is parsed first, so that non-numeric text and a number that
            // is not listed get different messages. For example, "9601" gives "9601 is out of
            // range (115200, 57600, ...)".
            const auto number = ParseDecimal(text, 0, 999999);
            if (!number) {
                problem = "\"" + std::string(text) + "\" is not a number (" + allowed + ")";
                return std::nullopt;
            }
            for (const SettingChoice& c : setting.choices)
                if (c.value == *number) {
                    change.number = c.value;
                    return change;
                }
            problem = std::string(text) + " is out of range (" + allowed + ")";
            return std::nullopt;
        }
        case F::Choice: {
            // Screen takes the same words as a Switch: on gives choices[0].value (1) and off gives
            // choices[1].value (0).
            if (IsOnOff(setting.choices)) {
                const auto on = ParseOnOffText(text, &problem);
                if (!on) return std::nullopt;
                change.number = setting.choices[*on ? 0 : 1].value;
                return change;
            }
            // Either the choice text or its number is accepted, so "multicast" and "1" both give
            // 1.
            for (const SettingChoice& c : setting.choices)
                if (text == c.text || text == std::to_string(c.value)) {
                    change.number = c.value;
                    return change;
                }
            problem = "\"" + std::string(text) + "\" is not one of " + ListedText(setting.choices, ", ", ", ");
            return std::nullopt;
        }
    }
    // Reached only for a format value outside the enumerators.
    return std::nullopt;
}

void ApplySetting(const SettingChange& change, TxDeviceSettings& settings) { Apply(change, settings); }
void ApplySetting(const SettingChange& change, RxDeviceSettings& settings) { Apply(change, settings); }

// True when at least one of the family's reads succeeded, that is, when fewer fields failed than
// were read.
bool DeviceSettingsRecord::answered() const { return failed.size() < SettingsReadCount(family); }

bool DeviceSettingsRecord::wasRead(const DeviceSetting& setting) const {
    // failed holds field names, so the ip, mask and gateway rows, which share ipSetup, count as
    // unread together.
    return std::find(failed.begin(), failed.end(), setting.field) == failed.end();
}

std::optional<SettingValue> DeviceSettingsRecord::value(const DeviceSetting& setting) const {
    // Returns nullopt for a row of the other family or for a field that failed to read. std::visit
    // passes the Tx or Rx record to the matching overload.
    if (!setting.has(family) || !wasRead(setting)) return std::nullopt;
    return std::visit([&](const auto& s) { return SettingValueOf(setting, s); }, values);
}

DeviceSettingsRecord ReadDeviceSettingsRecord(DirectFamily family, const uint8_t target[4],
                                              const std::stop_token& stop) {
    DeviceSettingsRecord record;
    record.family = family;
    // The reader's returned list of failed fields becomes the record's failed list, and its filled
    // struct becomes the values.
    if (family == DirectFamily::Tx) {
        TxDeviceSettings s;
        record.failed = ReadTxDeviceSettings(target, s, stop);
        record.values = s;
    } else {
        RxDeviceSettings s;
        record.failed = ReadRxDeviceSettings(target, s, stop);
        record.values = s;
    }
    return record;
}

SettingChanges WithChanges(const DeviceSettingsRecord& have, const std::vector<SettingChange>& changes) {
    // wanted starts as a copy of have. When a change targets a field that was not read, unread is
    // set to its row and the loop stops. Changes made before that stay applied in wanted. A later
    // change to the same slot overwrites an earlier one.
    SettingChanges result{have, nullptr};
    for (const SettingChange& change : changes) {
        if (!have.wasRead(*change.setting)) {
            result.unread = change.setting;
            return result;
        }
        std::visit([&](auto& s) { ApplySetting(change, s); }, result.wanted.values);
    }
    return result;
}

std::optional<std::string> CheckSettingsChange(const DeviceSettingsRecord& have, const DeviceSettingsRecord& wanted,
                                               const std::vector<KnownAddress>& known) {
    const auto block = [](const DeviceSettingsRecord& r) {
        // The whole ipSetup array is passed, so address, mask and gateway are checked together.
        return std::visit([](const auto& s) { return s.ipSetup; }, r.values);
    };
    const auto mac = std::visit([](const auto& s) { return s.macAddress; }, have.values);
    const auto problem = CheckAddressBlockChange(block(have), block(wanted), mac.data(), known);
    if (!problem) return std::nullopt;
    static constexpr const char* kKeys[] = {"ip", "mask", "gateway"};
    // problem->field is used as an index into kKeys: 0 is ip, 1 is mask and 2 is gateway.
    return std::string(kKeys[static_cast<size_t>(problem->field)]) + ": " + problem->message;
}

SettingsWriteReport WriteDeviceSettingsRecord(const uint8_t target[4], const DeviceSettingsRecord& have,
                                              const DeviceSettingsRecord& wanted) {
    // Both records must be of the same family: std::get throws std::bad_variant_access when wanted
    // holds the other type.
    if (have.family == DirectFamily::Tx)
        return WriteTxDeviceSettings(target, std::get<TxDeviceSettings>(have.values),
                                     std::get<TxDeviceSettings>(wanted.values));
    return WriteRxDeviceSettings(target, std::get<RxDeviceSettings>(have.values),
                                 std::get<RxDeviceSettings>(wanted.values));
}

std::vector<SettingEdit> AcceptedSettingEdits(const DeviceSettingsRecord& have, const DeviceSettingsRecord& wanted,
                                              const SettingsWriteReport& report) {
    std::vector<SettingEdit> edits;
    // Keeps writable rows whose value was read on both sides and differs, and whose write command
    // appears in report.sent and is not report.failed. Rows that share a command, such as ip, mask
    // and gateway, each yield their own edit when their own value changed.
    for (const DeviceSetting* row : SettingsOf(have.family)) {
        if (!row->writable()) continue;
        const auto before = have.value(*row);
        const auto after = wanted.value(*row);
        if (!before || !after || *before == *after) continue;
        const std::string command = SettingCommandName(have.family, row->writeCommand);
        if (command == report.failed || std::find(report.sent.begin(), report.sent.end(), command) == report.sent.end())
            continue;
        edits.push_back({row, SettingValueText(*before), SettingValueText(*after)});
    }
    return edits;
}
