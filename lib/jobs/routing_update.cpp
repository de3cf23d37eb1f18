#include "jobs/routing_update.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/services.h"
#include "commands/device_table.h"
#include "commands/mac_commands.h"
#include "protocol/text_escape.h"

namespace {

constexpr uint8_t kBroadcastTarget[4] = {255, 255, 255, 255};
constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at text[i], or 0 when it is not one (overlong forms,
// surrogates and values above U+10FFFF included).
size_t Utf8SequenceLength(const uint8_t* text, size_t size, size_t i) {
    const uint8_t lead = text[i];
    if (lead < 0x80) return 1;
    size_t length = 0;
    uint32_t low = 0;
    uint32_t value = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, low = 0x80, value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, low = 0x800, value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, low = 0x10000, value = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > size) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((text[i + k] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (text[i + k] & 0x3F);
    }
    if (value < low || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return length;
}

const char* FamilyPrefix(bool isTx) { return isTx ? "IptvTx" : "IptvRx"; }

const char* FieldCommand(RoutingField field) {
    switch (field) {
        case RoutingField::Name: return "SetDeviceName";
        case RoutingField::GroupId: return "SetGroupId";
        case RoutingField::DeviceId: return "SetDeviceId";
    }
    return "";
}

}  // namespace

int SendRoutingCommand(const RoutingCommand& c) {
    const uint8_t* mac = c.mac.data();
    switch (c.field) {
        case RoutingField::Name:
            return c.isTx ? IptvTxSetDeviceName(kBroadcastTarget, c.name.data(), mac)
                          : IptvRxSetDeviceName(kBroadcastTarget, c.name.data(), mac);
        case RoutingField::GroupId:
            return c.isTx ? IptvTxSetGroupId(kBroadcastTarget, c.value, mac)
                          : IptvRxSetGroupId(kBroadcastTarget, c.value, mac);
        case RoutingField::DeviceId:
            return c.isTx ? IptvTxSetDeviceId(kBroadcastTarget, c.value, mac)
                          : IptvRxSetDeviceId(kBroadcastTarget, c.value, mac);
    }
    return -1;
}

namespace {

class RoutingRun {
public:
    RoutingRun(const RoutingUpdateOptions& options, RoutingUpdateReport& report) : options_(options), report_(report) {}

    void rows(bool isTx, const std::vector<RoutingRow>& rows, std::vector<DeviceInfo>& table) {
        for (const RoutingRow& row : rows) {
            for (size_t index = 0; index < table.size(); ++index) {
                DeviceInfo& entry = table[index];
                if (MacText(entry.macAddress) != row.mac) continue;
                compare(isTx, static_cast<int>(index), entry, row);
            }
        }
    }

private:
    void compare(bool isTx, int index, DeviceInfo& entry, const RoutingRow& row) {
        RoutingCommand command;
        command.isTx = isTx;
        command.entryIndex = index;
        std::memcpy(command.mac.data(), entry.macAddress, kMacSize);

        if (!row.name.empty() &&
            (options_.sendEveryField || NameFieldText(entry.name, sizeof entry.name) != row.name) &&
            nameUsable(isTx, entry, row.name)) {
            command.field = RoutingField::Name;
            command.name = NameFieldFromText(row.name);
            if (!isTx && !options_.dryRun)
                IptvLog("new name len:%d, name:%s \n", static_cast<int>(row.name.size()), row.name.c_str());
            if (send(command)) {
                std::memcpy(entry.name, command.name.data(), sizeof entry.name);
                writeBack(isTx, index, entry);
            }
        }
        if (usable(isTx, entry, "group id", row.groupId) &&
            (options_.sendEveryField || std::to_string(entry.groupId) != row.groupId) &&
            unlocked(isTx, entry, row.groupId)) {
            command.field = RoutingField::GroupId;
            command.value = DecimalTextLow16(row.groupId);
            if (send(command)) {
                entry.groupId = command.value;
                writeBack(isTx, index, entry);
            }
        }
        if (usable(isTx, entry, "device id", row.deviceId) &&
            (options_.sendEveryField || std::to_string(entry.deviceId) != row.deviceId)) {
            command.field = RoutingField::DeviceId;
            command.value = DecimalTextLow16(row.deviceId);
            if (send(command)) {
                entry.deviceId = command.value;
                writeBack(isTx, index, entry);
            }
        }
    }

    // The one name rule's control-character part; a longer name is cut to 32 bytes as it always was.
    bool nameUsable(bool isTx, const DeviceInfo& entry, const std::string& name) {
        if (!HasControlCharacters(name)) return true;
        skip(std::string(isTx ? "TX " : "RX ") + MacText(entry.macAddress) + ": name \"" + TerminalText(name) +
             "\" holds a control character; left as it is");
        return false;
    }

    // Sending a locked receiver the group id it already has moves nothing.
    bool unlocked(bool isTx, const DeviceInfo& entry, const std::string& groupId) {
        if (isTx || !options_.receiverLocked || std::to_string(entry.groupId) == groupId) return true;
        std::array<uint8_t, 6> mac{};
        std::copy(std::begin(entry.macAddress), std::end(entry.macAddress), mac.begin());
        const auto why = options_.receiverLocked(mac);
        if (!why) return true;
        skip("RX " + MacText(entry.macAddress) + ": group id " + groupId + " not sent: " + TerminalText(*why));
        ++report_.locked;
        return false;
    }

    void skip(const std::string& line) {
        IptvLog("%s\n", line.c_str());
        report_.skipped.push_back(line);
    }

    // An empty cell is a field the row does not set; any other text must be a number.
    bool usable(bool isTx, const DeviceInfo& entry, const char* field, const std::string& text) {
        if (text.empty()) return false;
        if (IsDecimalText(text)) return true;
        skip(std::string(isTx ? "TX " : "RX ") + MacText(entry.macAddress) + ": " + field + " \"" + TerminalText(text) +
             "\" is not a number; left as it is");
        return false;
    }

    bool send(const RoutingCommand& command) {
        bool ok = true;
        if (!options_.dryRun) {
            ok = (options_.sender ? options_.sender(command) : SendRoutingCommand(command)) >= 0;
            if (!ok) IptvLog("%s error!!!\n", RoutingCommandName(command).c_str());
        }
        report_.results.push_back({command, ok});
        ++report_.sent;
        if (!ok) ++report_.failed;
        if (options_.progress) options_.progress(report_.results.back(), report_.sent, report_.failed);
        return ok;
    }

    void writeBack(bool isTx, int index, const DeviceInfo& entry) {
        if (options_.dryRun) return;
        if (options_.writeBack)
            options_.writeBack(isTx, index, entry);
        else
            IptvUpdateDeviceInfo(isTx ? 1 : 0, index, &entry);
    }

    const RoutingUpdateOptions& options_;
    RoutingUpdateReport& report_;
};

}  // namespace

std::string RoutingCommandName(const RoutingCommand& command) {
    return std::string(FamilyPrefix(command.isTx)) + FieldCommand(command.field);
}

std::string RoutingCommandText(const RoutingCommand& command) {
    std::string text = RoutingCommandName(command) + " " + MacText(command.mac.data()) + " ";
    if (command.field == RoutingField::Name)
        text += "\"" + NameFieldText(command.name.data(), command.name.size()) + "\"";
    else
        text += std::to_string(command.value);
    return text;
}

RoutingUpdateReport RunRoutingUpdate(const std::vector<RoutingRow>& txRows, const std::vector<RoutingRow>& rxRows,
                                     std::vector<DeviceInfo> txTable, std::vector<DeviceInfo> rxTable,
                                     const RoutingUpdateOptions& options) {
    RoutingUpdateReport report;
    RoutingRun run(options, report);
    run.rows(true, txRows, txTable);
    run.rows(false, rxRows, rxTable);
    return report;
}

std::vector<RoutingCommand> PlanRoutingUpdate(const std::vector<RoutingRow>& txRows,
                                              const std::vector<RoutingRow>& rxRows,
                                              const std::vector<DeviceInfo>& txTable,
                                              const std::vector<DeviceInfo>& rxTable) {
    RoutingUpdateOptions options;
    options.dryRun = true;
    std::vector<RoutingCommand> plan;
    for (auto& result : RunRoutingUpdate(txRows, rxRows, txTable, rxTable, options).results)
        plan.push_back(result.command);
    return plan;
}

RoutingRow RoutingRowFor(const DeviceInfo& entry) {
    return {std::to_string(entry.deviceId), NameFieldText(entry.name, sizeof entry.name), std::to_string(entry.groupId),
            MacText(entry.macAddress)};
}

std::string MacText(const uint8_t mac[6]) {
    char text[13];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

std::string NameFieldText(const uint8_t* field, size_t size) {
    const size_t end = std::find(field, field + size, uint8_t{0}) - field;
    std::string text;
    for (size_t i = 0; i < end;) {
        const size_t length = Utf8SequenceLength(field, end, i);
        if (length == 0) {
            text += kReplacement;
            ++i;
        } else {
            text.append(reinterpret_cast<const char*>(field + i), length);
            i += length;
        }
    }
    return text;
}

bool IsDecimalText(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    size_t i = 0;
    while (i < text.size() && blank(text[i])) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == digits) return false;
    while (i < text.size() && blank(text[i])) ++i;
    return i == text.size();
}

uint16_t DecimalTextLow16(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint16_t value = 0;  // arithmetic modulo 2^16 keeps exactly the low 16 bits, whatever the length
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(text[i] - '0'));
    return negative ? static_cast<uint16_t>(0u - value) : value;
}
