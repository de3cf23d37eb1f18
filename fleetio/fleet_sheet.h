// A site as a spreadsheet: one row per device (kind, MAC, name, group id, device id, IP, mask,
// gateway, DHCP). Export writes it; import reads it back by MAC, a blank cell leaving its field
// alone, and plans what differs as a restore does.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/direct_command.h"
#include "jobs/net_update.h"
#include "protocol/device_info.h"
#include "restore_plan.h"

struct SheetEntry {
    DirectFamily kind = DirectFamily::Rx;
    std::string mac;  // twelve hex digits
    std::string name;
    int groupId = 0;
    int deviceId = 0;
    std::string ip, mask, gateway, dhcp;  // empty when unknown
};

// The header and one line per entry, CRLF, comma-separated. MACs are written with colons, so that
// a spreadsheet keeps them as text (an all-digit MAC would lose its leading zeros).
std::string SheetText(const std::vector<SheetEntry>& entries);

using SheetAddress = std::array<uint8_t, 4>;

struct SheetRow {
    size_t line = 0;
    std::string mac;  // twelve upper-case hex digits
    std::optional<DirectFamily> kind;
    std::optional<std::string> name;
    std::optional<uint16_t> groupId, deviceId;
    std::optional<SheetAddress> ip, mask, gateway;  // only read with network
    std::optional<bool> dhcp;

    bool network() const { return ip || mask || gateway || dhcp; }
};

struct SheetProblem {
    size_t line = 0;
    std::string mac;  // empty when the row has none
    std::string text;
};

struct Sheet {
    std::vector<SheetRow> rows;          // the usable rows, in file order
    std::vector<SheetProblem> problems;  // rows that are not used, and why, in file order
};

// "02:C0:A5:20:00:04", "02-c0-a5-20-00-04", "02C0.A520.0004", "02c0a5200004" (blanks around it
// allowed); nullopt when it is none of them.
std::optional<std::string> SheetMac(std::string_view text);

// network: the IP, mask, gateway and DHCP cells are read too; otherwise they are left alone. False
// with a reason when the file cannot be used at all (broken quoting, no "mac" column).
bool ReadSheet(std::string_view text, bool network, Sheet& sheet, std::string& error);

// What the row changes on the scanned device; the network part only when netNow (its settings as
// read by MAC) is given.
RestorePlan PlanSheetRow(const SheetRow& row, const DeviceInfo& now, const std::optional<NetSettings>& netNow);
