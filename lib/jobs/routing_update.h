// The scan page's "Update": compare the rows of the TX and RX lists with copies of the device
// tables and send a MAC-addressed set command for every name, group id and device id that differs.
// Shared by the window and the command-line tool so that both send exactly the same commands.
// Qt-free; the GUI may run it on a worker thread (nothing here touches a widget).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/device_table.h"  // CopyDeviceTable
#include "protocol/device_info.h"
#include "protocol/text_fields.h"  // NameFieldFromText

// One list row, its cells as the list shows them (UTF-8).
struct RoutingRow {
    std::string deviceId;  // column 0
    std::string name;      // column 1
    std::string groupId;   // column 2
    std::string mac;       // column 3, "%02X%02X%02X%02X%02X%02X"
};

enum class RoutingField { Name, GroupId, DeviceId };

struct RoutingCommand {
    bool isTx = false;
    int entryIndex = 0;  // index of the matched entry in that table's copy
    RoutingField field = RoutingField::Name;
    std::array<uint8_t, 6> mac{};
    std::array<uint8_t, 32> name{};  // RoutingField::Name: zero-padded, no terminator at 32 bytes
    uint16_t value = 0;              // RoutingField::GroupId / DeviceId
};

// "IptvTxSetDeviceName", "IptvRxSetGroupId", ...
std::string RoutingCommandName(const RoutingCommand& command);
// Sends one command through the lib/mac_commands.h function to 255.255.255.255; 0 or -1.
int SendRoutingCommand(const RoutingCommand& command);
// One line for people: "IptvRxSetGroupId 001A2B3C4D5E 7", "IptvTxSetDeviceName 001A2B3C4D5E \"Lobby\"".
std::string RoutingCommandText(const RoutingCommand& command);

struct RoutingCommandResult {
    RoutingCommand command;
    bool ok = false;
};

struct RoutingUpdateReport {
    std::vector<RoutingCommandResult> results;  // in sending order
    int sent = 0;
    int failed = 0;
    // Cells that could not be used, one line each ("RX 001A2B3C4D5E: group id \"two\" is not a number;
    // left as it is"). Their fields were not sent.
    std::vector<std::string> skipped;
    int locked = 0;  // of those, group ids kept from a locked receiver (RoutingUpdateOptions::receiverLocked)
};

// Called after each command; the GUI shows "Update: 5 sent, 1 failed" from it.
using RoutingProgress = std::function<void(const RoutingCommandResult& last, int sent, int failed)>;
// Sends one command; 0 or -1. The default calls the lib/mac_commands.h function to 255.255.255.255.
using RoutingSender = std::function<int(const RoutingCommand&)>;
// Writes a changed entry back; the default is IptvUpdateDeviceInfo.
using RoutingWriteBack = std::function<void(bool isTx, int index, const DeviceInfo& entry)>;

// Why a receiver takes no route now ("locked by \"Hall staff\""), or nullopt. Locks live in the
// inventory, which this library does not read: front ends that have one pass this.
using ReceiverLockCheck = std::function<std::optional<std::string>(const std::array<uint8_t, 6>& rx)>;

struct RoutingUpdateOptions {
    bool dryRun = false;  // plan only: nothing sent, nothing written back, every command counted as ok
    // Send every field a row sets, also those the tables say the device already has: a device changed
    // behind the last scan's back is put right.
    bool sendEveryField = false;
    // A receiver's group id change is not sent to a locked receiver; reported in skipped.
    ReceiverLockCheck receiverLocked;
    RoutingProgress progress;
    RoutingSender sender;        // empty: the MAC-addressed commands
    RoutingWriteBack writeBack;  // empty: IptvUpdateDeviceInfo
};

// TX rows first, then RX rows. Each row is compared with every table entry of its MAC (name, group
// id, device id in that order); a command that succeeds updates the copy, so a later row naming the
// same device compares with the new value. Failures write the usual diagnostic lines. An empty cell
// (a stored row without that attribute) leaves its field alone; an id cell that is not a decimal
// number is reported in skipped and its field left alone.
RoutingUpdateReport RunRoutingUpdate(const std::vector<RoutingRow>& txRows, const std::vector<RoutingRow>& rxRows,
                                     std::vector<DeviceInfo> txTable, std::vector<DeviceInfo> rxTable,
                                     const RoutingUpdateOptions& options = {});
// The commands a run would send if every one succeeded.
std::vector<RoutingCommand> PlanRoutingUpdate(const std::vector<RoutingRow>& txRows,
                                              const std::vector<RoutingRow>& rxRows,
                                              const std::vector<DeviceInfo>& txTable,
                                              const std::vector<DeviceInfo>& rxTable);

// The row the lists show for an entry: device id and group id "%d", name decoded, MAC upper-case hex.
RoutingRow RoutingRowFor(const DeviceInfo& entry);

// Pure helpers the rules above rest on.
std::string MacText(const uint8_t mac[6]);  // "%02X%02X%02X%02X%02X%02X"
// The 32-byte name field as text: up to the first zero byte, invalid UTF-8 shown as U+FFFD.
std::string NameFieldText(const uint8_t* field, size_t size);
// Signed decimal as the lists' cells are read: leading blanks and one sign skipped, stops at the
// first non-digit, no digits is 0; the low 16 bits of the exact value.
uint16_t DecimalTextLow16(std::string_view text);
// True when the text is a decimal number as DecimalTextLow16 reads it, with nothing else around it
// but blanks: "7", " 12 ", "-1"; not "", "two", "3x".
bool IsDecimalText(std::string_view text);
