/*
 * Reads and writes the JSON fleet description. Each device object is walked key by key through a
 * table that maps every accepted key to a reader lambda, and the nested "faults" object goes
 * through a second table the same way. SetSimFault reuses that fault table for a single key.
 * Readers throw FieldError with a short reason, and ReadObject prefixes it with where the error
 * happened, giving for example device 2: "ip": not an IPv4 address. SimFleetJson writes the fields
 * back under the same keys, but only the fields for the device's kind, and it leaves out
 * commandPort and faults.
 */
#include "fleet_file.h"

#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

using nlohmann::json;

namespace {

// A separate type lets ReadObject tell a reader's own reason apart from nlohmann type errors,
// which it rewords as "wrong type".
struct FieldError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

SimIpv4 Address(const json& v) {
    // A non-string value throws json::exception from get and is reported as wrong type; a string
    // that does not parse throws FieldError.
    auto a = ParseSimIpv4(v.get<std::string>());
    if (!a) throw FieldError("not an IPv4 address");
    return *a;
}
template <typename T>
T Number(const json& v, long long low, long long high) {
    const auto n = v.get<long long>();
    // The range check runs on the long long before the cast, so narrowing cannot wrap:
    // Number<uint8_t>(v, 0, 255) given 300 throws "out of range" instead of storing 44.
    if (n < low || n > high) throw FieldError("out of range");
    return static_cast<T>(n);
}

using Reader = std::function<void(const json&, SimDevice&)>;

// Built once on first call and shared by ParseSimFleetJson and SetSimFault. Each reader converts
// fully before it assigns, so a failing fault key leaves the device unchanged.
const std::map<std::string, Reader>& FaultReaders() {
    static const std::map<std::string, Reader> readers = {
        {"codes", [](const json& v, SimDevice& d) { d.faults.codes = v.get<std::set<int32_t>>(); }},
        {"silent", [](const json& v, SimDevice& d) { d.faults.silent = v.get<bool>(); }},
        {"dropNext", [](const json& v, SimDevice& d) { d.faults.dropNext = Number<int>(v, 0, 1 << 30); }},
        {"replyDelayMs", [](const json& v, SimDevice& d) { d.faults.replyDelayMs = Number<int>(v, 0, 600000); }},
        {"deviceError", [](const json& v, SimDevice& d) { d.faults.deviceError = v.get<bool>(); }},
        {"corruptHeaderChecksum", [](const json& v, SimDevice& d) { d.faults.corruptHeaderChecksum = v.get<bool>(); }},
        {"corruptDataChecksum", [](const json& v, SimDevice& d) { d.faults.corruptDataChecksum = v.get<bool>(); }},
        {"foreignReplyFirst", [](const json& v, SimDevice& d) { d.faults.foreignReplyFirst = v.get<bool>(); }},
        {"truncateReplyTo", [](const json& v, SimDevice& d) { d.faults.truncateReplyTo = Number<int>(v, -1, 65535); }},
        {"ipReadStatus", [](const json& v, SimDevice& d) { d.faults.ipReadStatus = Number<uint8_t>(v, 0, 255); }},
        {"refuseChunkStatus",
         [](const json& v, SimDevice& d) { d.faults.refuseChunkStatus = Number<uint8_t>(v, 0, 255); }},
        {"refuseChunkOffset",
         [](const json& v, SimDevice& d) { d.faults.refuseChunkOffset = Number<int64_t>(v, -1, 0xFFFFFFFFLL); }},
        {"upgradeFails", [](const json& v, SimDevice& d) { d.faults.upgradeFails = v.get<bool>(); }},
        {"noLinkAfterFactoryReset",
         [](const json& v, SimDevice& d) { d.faults.noLinkAfterFactoryReset = v.get<bool>(); }},
    };
    return readers;
}

void ReadObject(const json& object, const std::map<std::string, Reader>& readers, SimDevice& d,
                const std::string& where) {
    // A non-object value, such as "faults": true, fails here with the where prefix.
    if (!object.is_object()) throw FieldError(where + ": expected an object");
    for (const auto& [key, value] : object.items()) {
        const auto it = readers.find(key);
        // Unknown keys stop the load instead of being skipped, so a misspelled key cannot leave a
        // default in place.
        if (it == readers.end()) throw FieldError(where + ": unknown key \"" + key + "\"");
        try {
            it->second(value, d);
        } catch (const FieldError& e) {
            throw FieldError(where + ": \"" + key + "\": " + e.what());
        } catch (const json::exception&) {
            throw FieldError(where + ": \"" + key + "\": wrong type");
        }
    }
}

// Readers validate and then write into d one key at a time. A half-written device is thrown away
// by ParseSimFleetJson when any key fails.
const std::map<std::string, Reader>& DeviceReaders() {
    static const std::map<std::string, Reader> readers = {
        {"kind",
         [](const json& v, SimDevice& d) {
             const auto kind = v.get<std::string>();
             // Only lowercase "tx" and "rx" are accepted.
             if (kind != "tx" && kind != "rx") throw FieldError("\"tx\" or \"rx\"");
             d.kind = kind == "tx" ? SimKind::Tx : SimKind::Rx;
         }},
        {"name",
         [](const json& v, SimDevice& d) {
             d.name = v.get<std::string>();
             // The limit counts bytes of the std::string, so multi-byte UTF-8 characters count
             // once per byte.
             if (d.name.size() > 32) throw FieldError("longer than 32 bytes");
         }},
        {"mac",
         [](const json& v, SimDevice& d) {
             auto mac = ParseSimMac(v.get<std::string>());
             if (!mac) throw FieldError("not a MAC address");
             d.mac = *mac;
         }},
        {"ip", [](const json& v, SimDevice& d) { d.ip = Address(v); }},
        {"mask", [](const json& v, SimDevice& d) { d.mask = Address(v); }},
        {"gateway", [](const json& v, SimDevice& d) { d.gateway = Address(v); }},
        {"dhcp", [](const json& v, SimDevice& d) { d.dhcp = v.get<bool>(); }},
        {"group", [](const json& v, SimDevice& d) { d.groupId = Number<uint16_t>(v, 0, 65535); }},
        {"id", [](const json& v, SimDevice& d) { d.deviceId = Number<uint8_t>(v, 0, 255); }},
        {"commandPort", [](const json& v, SimDevice& d) { d.commandPort = Number<uint16_t>(v, 0, 65535); }},
        {"statusBytes",
         [](const json& v, SimDevice& d) {
             if (!v.is_array() || v.size() != 3) throw FieldError("three numbers");
             // A bad third number leaves the first two already written; this is harmless only
             // because the caller discards the device.
             for (size_t i = 0; i < 3; ++i) d.statusBytes[i] = Number<uint8_t>(v[i], 0, 255);
         }},
        {"baud", [](const json& v, SimDevice& d) { d.baudRate = Number<uint32_t>(v, 1, 0xFFFFFFFFLL); }},
        {"streaming", [](const json& v, SimDevice& d) { d.streamingMode = Number<uint8_t>(v, 0, 1); }},
        {"link", [](const json& v, SimDevice& d) { d.linkUp = v.get<bool>(); }},
        {"videoLock", [](const json& v, SimDevice& d) { d.videoLocked = v.get<bool>(); }},
        {"hdcp", [](const json& v, SimDevice& d) { d.hdcpOn = v.get<bool>(); }},
        {"firmware", [](const json& v, SimDevice& d) { d.firmwareVersion = v.get<std::string>(); }},
        {"screen", [](const json& v, SimDevice& d) { d.screenMode = Number<uint8_t>(v, 0, 1); }},
        {"infoDisplay", [](const json& v, SimDevice& d) { d.infoDisplayMode = Number<uint8_t>(v, 0, 2); }},
        {"txAddress",
         [](const json& v, SimDevice& d) {
             // null clears the address, which matches the null that SimFleetJson writes for an RX
             // without one.
             if (v.is_null()) {
                 d.txAddress.reset();
             } else {
                 d.txAddress = Address(v);
             }
         }},
        {"encoderFirmware", [](const json& v, SimDevice& d) { d.encoderVersion = v.get<std::string>(); }},
        {"bitrates",
         [](const json& v, SimDevice& d) {
             if (!v.is_array() || v.size() != 3) throw FieldError("three numbers (Full HD, HD, SD)");
             for (size_t i = 0; i < 3; ++i) d.bitrateKbps[i] = Number<uint16_t>(v[i], 0, 65535);
         }},
        {"downscaleFullHd", [](const json& v, SimDevice& d) { d.downscaleFullHd = Number<uint8_t>(v, 0, 2); }},
        {"downscaleHd", [](const json& v, SimDevice& d) { d.downscaleHd = Number<uint8_t>(v, 1, 2); }},
        {"outputPath", [](const json& v, SimDevice& d) { d.outputPath = Number<uint8_t>(v, 0, 3); }},
        {"faults", [](const json& v, SimDevice& d) { ReadObject(v, FaultReaders(), d, "faults"); }},
    };
    return readers;
}

}  // namespace

std::optional<std::vector<SimDevice>> ParseSimFleetJson(const std::string& text, std::string* error) {
    const auto fail = [&](const std::string& message) {
        if (error) *error = message;
        return std::nullopt;
    };
    // With exceptions turned off, bad text gives a discarded value instead of throwing.
    const json document = json::parse(text, nullptr, false);
    if (document.is_discarded()) return fail("not valid JSON");
    if (!document.is_object() || !document.contains("devices") || !document["devices"].is_array())
        return fail("expected an object with a \"devices\" array");
    std::vector<SimDevice> devices;
    for (size_t i = 0; i < document["devices"].size(); ++i) {
        const json& entry = document["devices"][i];
        SimDevice d;
        // Numbering starts at 1, so the first array element is reported as "device 1".
        const std::string where = "device " + std::to_string(i + 1);
        try {
            // Values are checked before required keys, so a bad value is reported ahead of a
            // missing kind or mac.
            ReadObject(entry, DeviceReaders(), d, where);
        } catch (const FieldError& e) {
            return fail(e.what());
        }
        // Only kind and mac are required; every other field keeps its SimDevice default.
        if (!entry.contains("kind") || !entry.contains("mac"))
            return fail(where + ": \"kind\" and \"mac\" are required");
        // Each MAC is compared against every earlier device, and the later of the two duplicates
        // is the one named.
        for (const SimDevice& other : devices)
            if (other.mac == d.mac) return fail(where + ": MAC " + SimMacText(d.mac) + " appears twice");
        devices.push_back(std::move(d));
    }
    return devices;
}

bool SetSimFault(SimDevice& device, const std::string& key, const std::string& valueJson, std::string* error) {
    // The whole text must be one JSON value, so "true" or "500" pass but a bare word such as on
    // fails here.
    const json value = json::parse(valueJson, nullptr, false);
    if (value.is_discarded()) {
        if (error) *error = "fault \"" + key + "\": not a JSON value: " + valueJson;
        return false;
    }
    try {
        // Wrapping the value in a one-key object brings in ReadObject's unknown-key and wrong-type
        // checks, so messages read fault: "key": reason.
        ReadObject(json{{key, value}}, FaultReaders(), device, "fault");
    } catch (const FieldError& e) {
        if (error) *error = e.what();
        return false;
    }
    return true;
}

std::optional<std::vector<SimDevice>> LoadSimFleetFile(const std::string& path, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        if (error) *error = "cannot read " + path;
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    auto devices = ParseSimFleetJson(text.str(), error);
    // The path is added only when parsing fails, and only when the caller asked for an error.
    if (!devices && error) *error = path + ": " + *error;
    return devices;
}

std::string SimFleetJson(const std::vector<SimDevice>& devices) {
    json list = json::array();
    for (const SimDevice& d : devices) {
        json e = {
            {"kind", d.kind == SimKind::Tx ? "tx" : "rx"},
            {"name", d.name},
            {"mac", SimMacText(d.mac)},
            {"ip", SimIpv4Text(d.ip)},
            {"mask", SimIpv4Text(d.mask)},
            {"gateway", SimIpv4Text(d.gateway)},
            {"dhcp", d.dhcp},
            {"group", d.groupId},
            {"id", d.deviceId},
            {"statusBytes", d.statusBytes},
            {"baud", d.baudRate},
            {"streaming", d.streamingMode},
            {"link", d.linkUp},
            {"videoLock", d.videoLocked},
            {"hdcp", d.hdcpOn},
            {"firmware", d.firmwareVersion},
        };
        // Only the current kind's extra fields are written, so reading the output back leaves the
        // other kind's fields at their defaults.
        if (d.kind == SimKind::Tx) {
            e["encoderFirmware"] = d.encoderVersion;
            e["bitrates"] = d.bitrateKbps;
            e["downscaleFullHd"] = d.downscaleFullHd;
            e["downscaleHd"] = d.downscaleHd;
            e["outputPath"] = d.outputPath;
        } else {
            e["screen"] = d.screenMode;
            e["infoDisplay"] = d.infoDisplayMode;
            // An unset address is written as JSON null, which the txAddress reader turns back into
            // reset().
            e["txAddress"] = d.txAddress ? json(SimIpv4Text(*d.txAddress)) : json(nullptr);
        }
        list.push_back(std::move(e));
    }
    // Two-space indentation, followed by a trailing newline.
    return json{{"devices", list}}.dump(2) + "\n";
}
