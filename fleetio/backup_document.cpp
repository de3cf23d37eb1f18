#include "backup_document.h"

#include <unordered_map>

#include "jobs/routing_update.h"
#include "protocol/text_fields.h"
#include "store_file.h"
#include "user_file.h"

namespace {

using Json = nlohmann::ordered_json;

Json RowsJson(const std::vector<std::vector<std::string>>& rows) {
    Json j = Json::array();
    for (const auto& row : rows) j.push_back(row);
    return j;
}

bool IsWholeNumber(const Json& j, long low, long high) {
    if (!j.is_number_integer()) return false;
    const auto n = j.get<long long>();
    return n >= low && n <= high;
}

// Throws std::runtime_error naming what is wrong; the caller adds where.
std::vector<std::vector<std::string>> RowsOf(const Json& j) {
    if (!j.is_array()) throw std::runtime_error("rows are not a list");
    std::vector<std::vector<std::string>> rows;
    for (const Json& row : j) {
        if (!row.is_array()) throw std::runtime_error("a row is not a list of cells");
        std::vector<std::string>& cells = rows.emplace_back();
        for (const Json& cell : row) {
            if (!cell.is_string()) throw std::runtime_error("a cell is not text");
            cells.push_back(cell.get<std::string>());
        }
    }
    return rows;
}

BackupDevice DeviceOf(const Json& j) {
    if (!j.is_object()) throw std::runtime_error("not an object");
    BackupDevice d;
    const Json kind = j.value("kind", Json());
    if (kind != "tx" && kind != "rx") throw std::runtime_error("\"kind\" is neither \"tx\" nor \"rx\"");
    d.kind = kind == "tx" ? DirectFamily::Tx : DirectFamily::Rx;
    const Json mac = j.value("mac", Json());
    std::string problem;
    const auto parsed = mac.is_string() ? ParseMacText(mac.get<std::string>(), &problem) : std::nullopt;
    if (!parsed) throw std::runtime_error("\"mac\" is not a MAC address");
    d.mac = MacText(parsed->data());
    if (!j.value("name", Json()).is_string()) throw std::runtime_error(d.mac + ": \"name\" is not text");
    d.name = j["name"].get<std::string>();
    if (!IsWholeNumber(j.value("groupId", Json()), 0, 65535))
        throw std::runtime_error(d.mac + ": \"groupId\" is not a number from 0 to 65535");
    d.groupId = j["groupId"].get<int>();
    if (!IsWholeNumber(j.value("deviceId", Json()), 0, 255))
        throw std::runtime_error(d.mac + ": \"deviceId\" is not a number from 0 to 255");
    d.deviceId = j["deviceId"].get<int>();
    if (j.contains("ip") && j["ip"].is_string()) d.ip = j["ip"].get<std::string>();
    if (j.contains("readFailed")) {
        if (!j["readFailed"].is_string()) throw std::runtime_error(d.mac + ": \"readFailed\" is not text");
        d.readFailed = j["readFailed"].get<std::string>();
    }
    if (j.contains("settings")) {
        const Json& s = j["settings"];
        if (!s.is_object()) throw std::runtime_error(d.mac + ": \"settings\" is not an object");
        for (const auto& [key, value] : s.items())
            if (!value.is_null() && !value.is_boolean() && !value.is_number_integer() && !value.is_string())
                throw std::runtime_error(d.mac + ": setting \"" + key + "\" is not a value");
        d.settings = s;
    }
    return d;
}

}  // namespace

std::string_view KindName(DirectFamily kind) { return kind == DirectFamily::Tx ? "tx" : "rx"; }

std::string SettingJsonText(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? "on" : "off";
    if (value.is_number_integer()) return std::to_string(value.get<long long>());
    if (value.is_string()) return value.get<std::string>();
    return {};
}

Json BackupJson(const BackupDocument& document) {
    Json devices = Json::array();
    for (const BackupDevice& d : document.devices) {
        Json j{{"kind", KindName(d.kind)}, {"mac", d.mac},           {"name", d.name},
               {"groupId", d.groupId},     {"deviceId", d.deviceId}, {"ip", d.ip}};
        if (!d.readFailed.empty()) j["readFailed"] = d.readFailed;
        j["settings"] = d.settings;
        devices.push_back(std::move(j));
    }
    Json modes = Json::array();
    for (const BackupMode& m : document.modes)
        modes.push_back(Json{{"name", m.name}, {"tx", RowsJson(m.tx)}, {"rx", RowsJson(m.rx)}});
    return Json{{"format", kBackupFormat},
                {"version", kBackupVersion},
                {"created", document.created},
                {"devices", std::move(devices)},
                {"modes", std::move(modes)}};
}

bool ParseBackup(std::string_view text, BackupDocument& document, std::string& error) {
    if (text.size() > kBackupFileLimit) {
        error = "too large for a backup file";
        return false;
    }
    // Refused as the parser reaches it: a file of nested brackets would otherwise be built up whole
    // as a tree many times its size before the shape check could see it.
    struct TooDeep {};
    const Json::parser_callback_t depthCheck = [](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= kBackupDepthLimit)
            throw TooDeep{};
        return true;
    };
    Json j;
    try {
        j = Json::parse(text, depthCheck, false);
    } catch (const TooDeep&) {
        error = "not a backup file (nested more than " + std::to_string(kBackupDepthLimit) + " levels deep)";
        return false;
    }
    if (j.is_discarded() || !j.is_object()) {
        error = "not a backup file (not a JSON object)";
        return false;
    }
    if (j.value("format", Json()) != kBackupFormat) {
        error = std::string("not a backup file (\"format\" is not \"") + kBackupFormat + "\")";
        return false;
    }
    const Json version = j.value("version", Json());
    if (version != kBackupVersion) {
        error = "backup version " + (version.is_null() ? std::string("(none)") : version.dump()) +
                " is not supported: this corvane reads version " + std::to_string(kBackupVersion);
        return false;
    }
    BackupDocument parsed;
    try {
        if (j.contains("created") && j["created"].is_string()) parsed.created = j["created"].get<std::string>();
        const Json devices = j.value("devices", Json());
        if (!devices.is_array()) throw std::runtime_error("\"devices\" is not a list");
        std::unordered_map<std::string, size_t> seen;  // MAC -> device number
        for (size_t i = 0; i < devices.size(); ++i) {
            try {
                parsed.devices.push_back(DeviceOf(devices[i]));
            } catch (const std::runtime_error& e) {
                throw std::runtime_error("device " + std::to_string(i + 1) + ": " + e.what());
            }
            // Which of two entries should the device become? Neither can be said for sure.
            const std::string& mac = parsed.devices.back().mac;
            if (const auto [first, added] = seen.emplace(mac, i + 1); !added)
                throw std::runtime_error("device " + std::to_string(i + 1) + ": MAC " + mac + " is device " +
                                         std::to_string(first->second) + " too");
        }
        const Json modes = j.value("modes", Json::array());
        if (!modes.is_array()) throw std::runtime_error("\"modes\" is not a list");
        for (const Json& m : modes) {
            if (!m.is_object() || !m.value("name", Json()).is_string()) throw std::runtime_error("a mode has no name");
            BackupMode mode;
            mode.name = m["name"].get<std::string>();
            try {
                mode.tx = RowsOf(m.value("tx", Json::array()));
                mode.rx = RowsOf(m.value("rx", Json::array()));
            } catch (const std::runtime_error& e) {
                throw std::runtime_error("mode \"" + mode.name + "\": " + e.what());
            }
            parsed.modes.push_back(std::move(mode));
        }
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    document = std::move(parsed);
    return true;
}

bool WriteBackupFile(const std::string& path, const BackupDocument& document, std::string& error) {
    const std::string text = BackupJson(document).dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    return WriteFileAtomically(path, text, error);
}

bool ReadBackupFile(const std::string& path, BackupDocument& document, std::string& error) {
    std::string text;
    if (!ReadUserFile(path, kBackupFileLimit, "a backup file", text, error)) return false;
    if (!ParseBackup(text, document, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}
