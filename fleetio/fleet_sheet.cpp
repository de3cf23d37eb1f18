#include "fleet_sheet.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "csv_table.h"
#include "jobs/ip_rules.h"
#include "jobs/routing_update.h"
#include "protocol/text_fields.h"

namespace {

enum class Column { Kind, Mac, Name, GroupId, DeviceId, Ip, Mask, Gateway, Dhcp };

constexpr const char* kHeader[] = {"kind", "mac", "name", "groupId", "deviceId", "ip", "mask", "gateway", "dhcp"};

// Headers as people retype them: "Group ID", "group_id", "MAC address".
const std::map<std::string, Column> kHeaderNames = {
    {"kind", Column::Kind},         {"mac", Column::Mac},         {"macaddress", Column::Mac},
    {"name", Column::Name},         {"groupid", Column::GroupId}, {"group", Column::GroupId},
    {"deviceid", Column::DeviceId}, {"id", Column::DeviceId},     {"ip", Column::Ip},
    {"ipaddress", Column::Ip},      {"mask", Column::Mask},       {"netmask", Column::Mask},
    {"subnetmask", Column::Mask},   {"gateway", Column::Gateway}, {"dhcp", Column::Dhcp},
};

std::string HeaderKey(std::string_view text) {
    std::string key;
    for (const char ch : text)
        if (std::isalnum(static_cast<unsigned char>(ch)))
            key += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return key;
}

std::string_view Trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string MacWithColons(const std::string& mac) {
    std::string text;
    for (size_t i = 0; i < mac.size(); ++i) {
        if (i > 0 && i % 2 == 0) text += ':';
        text += mac[i];
    }
    return text;
}

class RowReader {
public:
    RowReader(const CsvRow& row, const std::map<Column, size_t>& columns) : row_(row), columns_(columns) {}

    // The cell of a column, blanks around it dropped; empty when the column or the cell is absent.
    std::string_view cell(Column column) const {
        const auto found = columns_.find(column);
        if (found == columns_.end() || found->second >= row_.cells.size()) return {};
        return Trimmed(SpreadsheetCellText(row_.cells[found->second]));
    }
    // The name as typed: blanks inside a name are the name's.
    std::string_view rawCell(Column column) const {
        const auto found = columns_.find(column);
        if (found == columns_.end() || found->second >= row_.cells.size()) return {};
        return SpreadsheetCellText(row_.cells[found->second]);
    }
    bool blank() const {
        return std::all_of(row_.cells.begin(), row_.cells.end(),
                           [](const std::string& c) { return Trimmed(c).empty(); });
    }

private:
    const CsvRow& row_;
    const std::map<Column, size_t>& columns_;
};

std::optional<SheetAddress> Address(std::string_view text, const char* what, std::vector<std::string>& problems) {
    if (text.empty()) return std::nullopt;
    const auto address = ParseDottedQuad(std::string(text));
    if (!address) {
        problems.push_back(std::string(what) + " \"" + std::string(text) + "\" is not an IPv4 address");
        return std::nullopt;
    }
    return SheetAddress{(*address)[0], (*address)[1], (*address)[2], (*address)[3]};
}

std::optional<uint16_t> Number(std::string_view text, long high, const char* what, std::vector<std::string>& problems) {
    if (text.empty()) return std::nullopt;
    std::string problem;
    const auto number = ParseDecimal(text, 0, high, &problem);
    if (!number) {
        problems.push_back(std::string(what) + " " + problem);
        return std::nullopt;
    }
    return static_cast<uint16_t>(*number);
}

}  // namespace

std::string SheetText(const std::vector<SheetEntry>& entries) {
    std::string text = CsvLine(std::vector<std::string>(std::begin(kHeader), std::end(kHeader)));
    for (const SheetEntry& e : entries)
        text += CsvLine({e.kind == DirectFamily::Tx ? "tx" : "rx", MacWithColons(e.mac), SpreadsheetSafeCell(e.name),
                         std::to_string(e.groupId), std::to_string(e.deviceId), SpreadsheetSafeCell(e.ip),
                         SpreadsheetSafeCell(e.mask), SpreadsheetSafeCell(e.gateway), SpreadsheetSafeCell(e.dhcp)});
    return text;
}

std::optional<std::string> SheetMac(std::string_view text) {
    std::string mac(Trimmed(text));
    // Three dot-separated groups of four, as some switches print them.
    if (mac.size() == 14 && mac[4] == '.' && mac[9] == '.')
        mac.erase(std::remove(mac.begin(), mac.end(), '.'), mac.end());
    const auto parsed = ParseMacText(mac);
    if (!parsed) return std::nullopt;
    return MacText(parsed->data());
}

bool ReadSheet(std::string_view text, bool network, Sheet& sheet, std::string& error) {
    CsvTable table;
    if (!ReadCsv(text, table, error)) return false;
    if (table.rows.empty()) {
        error = "the file is empty";
        return false;
    }
    std::map<Column, size_t> columns;
    const CsvRow& header = table.rows.front();
    for (size_t i = 0; i < header.cells.size(); ++i) {
        const auto found = kHeaderNames.find(HeaderKey(header.cells[i]));
        if (found != kHeaderNames.end() && !columns.count(found->second)) columns[found->second] = i;
    }
    if (!columns.count(Column::Mac)) {
        error = "line " + std::to_string(header.line) + ": no \"mac\" column (the first row names the columns)";
        return false;
    }

    Sheet parsed;
    for (size_t r = 1; r < table.rows.size(); ++r) {
        const RowReader cells(table.rows[r], columns);
        if (cells.blank()) continue;
        SheetRow row;
        row.line = table.rows[r].line;
        std::vector<std::string> problems;
        if (const auto mac = SheetMac(cells.cell(Column::Mac)))
            row.mac = *mac;
        else if (cells.cell(Column::Mac).empty())
            problems.push_back("no MAC");
        else
            problems.push_back("\"" + std::string(cells.cell(Column::Mac)) + "\" is not a MAC address");
        const std::string kind = HeaderKey(cells.cell(Column::Kind));
        if (kind == "tx" || kind == "rx")
            row.kind = kind == "tx" ? DirectFamily::Tx : DirectFamily::Rx;
        else if (!kind.empty())
            problems.push_back("kind \"" + std::string(cells.cell(Column::Kind)) + "\" is neither tx nor rx");
        if (const std::string_view name = cells.rawCell(Column::Name); !Trimmed(name).empty()) {
            std::string problem;
            if (name.size() > kDeviceNameBytes)
                problems.push_back("name is " + std::to_string(name.size()) + " bytes long (at most 32)");
            else if (!ParseDeviceName(name, &problem))
                problems.push_back("name " + problem);
            else
                row.name = std::string(name);
        }
        row.groupId = Number(cells.cell(Column::GroupId), 65535, "group id", problems);
        row.deviceId = Number(cells.cell(Column::DeviceId), 255, "device id", problems);
        if (network) {
            row.ip = Address(cells.cell(Column::Ip), "IP", problems);
            row.mask = Address(cells.cell(Column::Mask), "mask", problems);
            row.gateway = Address(cells.cell(Column::Gateway), "gateway", problems);
            if (const std::string_view dhcp = cells.cell(Column::Dhcp); !dhcp.empty()) {
                std::string problem;
                row.dhcp = ParseOnOffText(dhcp, &problem);
                if (!row.dhcp) problems.push_back("DHCP " + problem);
            }
        }
        if (problems.empty()) {
            parsed.rows.push_back(std::move(row));
            continue;
        }
        std::string joined;
        for (const std::string& p : problems) joined += (joined.empty() ? "" : "; ") + p;
        parsed.problems.push_back({row.line, row.mac, joined});
    }

    // A MAC on two rows: neither says for sure what the device should be.
    std::vector<SheetRow> unique;
    for (const SheetRow& row : parsed.rows) {
        const auto same = [&](const SheetRow& other) { return other.mac == row.mac && &other != &row; };
        const auto other = std::find_if(parsed.rows.begin(), parsed.rows.end(), same);
        if (other == parsed.rows.end()) {
            unique.push_back(row);
            continue;
        }
        parsed.problems.push_back({row.line, row.mac, "MAC " + row.mac + " is on more than one row"});
    }
    parsed.rows = std::move(unique);
    std::stable_sort(parsed.problems.begin(), parsed.problems.end(),
                     [](const SheetProblem& a, const SheetProblem& b) { return a.line < b.line; });
    sheet = std::move(parsed);
    return true;
}

RestorePlan PlanSheetRow(const SheetRow& row, const DeviceInfo& now, const std::optional<NetSettings>& netNow) {
    BackupDevice source;
    source.kind = now.deviceType == kDeviceTypeTx ? DirectFamily::Tx : DirectFamily::Rx;
    source.mac = row.mac;
    // Blank cells keep what the device has.
    source.name = row.name ? *row.name : NameFieldText(now.name, sizeof now.name);
    source.groupId = row.groupId ? *row.groupId : now.groupId;
    source.deviceId = row.deviceId ? *row.deviceId : now.deviceId;
    source.readFailed = "a spreadsheet row";  // identity only; the network part follows
    RestorePlan plan = PlanRestore(source, now, DeviceSettingsRecord{}, {});
    plan.notes.clear();
    if (!netNow || !row.network()) return plan;
    NetSettings wanted = *netNow;
    const std::pair<const char*, const std::optional<SheetAddress>*> blocks[] = {
        {"ip", &row.ip}, {"mask", &row.mask}, {"gateway", &row.gateway}};
    for (size_t k = 0; k < 3; ++k) {
        if (!*blocks[k].second) continue;
        const SheetAddress& a = **blocks[k].second;
        std::copy(a.begin(), a.end(), wanted.ipSetup.begin() + 4 * k);
        const std::string before = Ipv4Text(netNow->ipSetup.data() + 4 * k), after = Ipv4Text(a.data());
        if (before != after) plan.changes.push_back({blocks[k].first, before, after, ChangeArea::Network});
    }
    if (row.dhcp) {
        wanted.dhcpMode = *row.dhcp ? 1 : 0;
        if ((netNow->dhcpMode == 1) != *row.dhcp)
            plan.changes.push_back(
                {"dhcp", netNow->dhcpMode == 1 ? "on" : "off", *row.dhcp ? "on" : "off", ChangeArea::Network});
    }
    if (wanted.ipSetup != netNow->ipSetup || (wanted.dhcpMode == 1) != (netNow->dhcpMode == 1)) {
        plan.netNow = netNow;
        plan.netWanted = wanted;
    }
    return plan;
}
