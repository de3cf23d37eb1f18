#include "ha_discovery.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>

#include "device_service.h"
#include "inventory_types.h"
#include "protocol/text_fields.h"

namespace {

constexpr const char* kPrefix = "homeassistant/";
// The command as a JSON request, so an option that starts with '{' is still taken as a value.
constexpr const char* kCommandTemplate = "{\"value\": {{ value | tojson }}}";

std::string MacWithColons(const std::string& mac) {
    std::string text;
    for (size_t k = 0; k < mac.size(); ++k) {
        if (k && k % 2 == 0) text += ':';
        text += static_cast<char>(std::tolower(static_cast<unsigned char>(mac[k])));
    }
    return text;
}

bool IsNoOption(const std::string& text) {
    const std::string none = kHaNoOption;
    return text.size() == none.size() && std::equal(text.begin(), text.end(), none.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

std::string DeviceNode(const std::string& mac) { return "corvane_" + mac; }

std::string Dump(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

SourceChoices SourceChoicesOf(const std::vector<DeviceRecord>& devices) {
    std::map<std::string, int> uses;
    for (const DeviceRecord& d : devices) ++uses[d.last.name];
    std::vector<const DeviceRecord*> txs;
    for (const DeviceRecord& d : devices)
        if (d.last.kind == DeviceKind::Tx) txs.push_back(&d);
    std::sort(txs.begin(), txs.end(), [](const auto* a, const auto* b) { return a->number < b->number; });
    SourceChoices choices;
    for (const DeviceRecord* tx : txs) {
        const std::string& name = tx->last.name;
        const bool byName = !name.empty() && uses[name] == 1 && ReferenceIsName(name) && !IsNoOption(name);
        const std::string label = byName ? name : DeviceRef(*tx);
        choices.options.push_back(label);
        choices.labels[DeviceRef(*tx)] = label;
    }
    return choices;
}

std::string SourceChoices::label(const std::string& ref) const {
    const auto found = labels.find(ref);
    return found != labels.end() ? found->get<std::string>() : std::string();
}

std::string HaDiscovery::SiteNodeId(const std::string& site) {
    std::string id;
    bool replaced = false;
    for (const char c : site) {
        const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
        id += ok ? c : '_';
        replaced = replaced || !ok;
    }
    if (!replaced) return "corvane_site_" + id;
    uint32_t hash = 2166136261u;  // FNV-1a
    for (const char c : site) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_%08x", hash);
    return "corvane_site_" + id + suffix;
}

HaDiscovery::HaDiscovery(const std::string& site, const std::string& base)
    : site_(site), base_(base), siteNode_(SiteNodeId(site)) {}

Json HaDiscovery::availability() const {
    return {{"topic", base_ + "status"}, {"payload_available", "online"}, {"payload_not_available", "offline"}};
}

Json HaDiscovery::deviceBlock(const DeviceRecord& d) const {
    Json device = {{"identifiers", Json::array({DeviceNode(d.last.mac)})},
                   {"connections", Json::array({Json::array({"mac", MacWithColons(d.last.mac)})})},
                   {"name", d.last.name.empty() ? DeviceRef(d) : d.last.name},
                   {"model", d.last.kind == DeviceKind::Tx ? "TX encoder" : "RX decoder"},
                   {"via_device", siteNode_}};
    if (!d.firmware.empty()) device["sw_version"] = d.firmware;
    return device;
}

std::vector<RetainedMessage> HaDiscovery::device(const DeviceRecord& d, const SourceChoices& choices) const {
    const std::string& mac = d.last.mac;
    const std::string node = DeviceNode(mac);
    std::vector<RetainedMessage> messages;
    if (d.last.kind == DeviceKind::Rx) {
        RetainedMessage select{kPrefix + std::string("select/") + node + "/source/config", {}};
        if (!choices.options.empty()) {
            const Json config = {{"name", "Source"},
                                 {"unique_id", node + "_source"},
                                 {"icon", "mdi:video-input-hdmi"},
                                 {"availability", Json::array({availability()})},
                                 {"state_topic", base_ + "rx/" + mac + "/source"},
                                 {"value_template", std::string("{{ value_json.label or '") + kHaNoOption + "' }}"},
                                 {"command_topic", base_ + "rx/" + mac + "/source/set"},
                                 {"command_template", kCommandTemplate},
                                 {"options", choices.options},
                                 {"device", deviceBlock(d)}};
            select.payload = Dump(config);
        }
        messages.push_back(std::move(select));
    }
    const Json sensor = {{"name", "Online"},
                         {"unique_id", node + "_online"},
                         {"device_class", "connectivity"},
                         {"availability", Json::array({availability()})},
                         {"state_topic", base_ + "device/" + mac + "/state"},
                         {"value_template", "{{ 'ON' if value_json.online else 'OFF' }}"},
                         {"payload_on", "ON"},
                         {"payload_off", "OFF"},
                         {"device", deviceBlock(d)}};
    messages.push_back({kPrefix + std::string("binary_sensor/") + node + "/online/config", Dump(sensor)});
    return messages;
}

std::vector<RetainedMessage> HaDiscovery::site(const std::vector<std::string>& presets) const {
    const Json device = {{"identifiers", Json::array({siteNode_})}, {"name", "Corvane " + site_}, {"model", "site"}};
    RetainedMessage select{kPrefix + std::string("select/") + siteNode_ + "/preset/config", {}};
    if (!presets.empty()) {
        const Json config = {{"name", "Preset"},
                             {"unique_id", siteNode_ + "_preset"},
                             {"icon", "mdi:view-grid-outline"},
                             {"availability", Json::array({availability()})},
                             {"state_topic", base_ + "preset/active"},
                             {"command_topic", base_ + "preset/recall"},
                             {"command_template", kCommandTemplate},
                             {"options", presets},
                             {"device", device}};
        select.payload = Dump(config);
    }
    const Json button = {{"name", "Scan"},
                         {"unique_id", siteNode_ + "_scan"},
                         {"icon", "mdi:magnify-scan"},
                         {"availability", Json::array({availability()})},
                         {"command_topic", base_ + "scan"},
                         {"payload_press", "scan"},
                         {"device", device}};
    return {std::move(select), {kPrefix + std::string("button/") + siteNode_ + "/scan/config", Dump(button)}};
}

std::string ScheduleTopicId(const std::string& name) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    for (unsigned char c : name) {
        id += kHex[c >> 4];
        id += kHex[c & 15];
    }
    return id;
}

std::optional<std::string> ScheduleNameOfTopicId(const std::string& id) {
    const auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    if (id.empty() || id.size() % 2 != 0 || id.size() > 2 * kDeviceNameBytes) return std::nullopt;
    std::string name;
    for (size_t k = 0; k < id.size(); k += 2) {
        const int high = digit(id[k]), low = digit(id[k + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        name += static_cast<char>(high * 16 + low);
    }
    return name;
}

RetainedMessage HaDiscovery::scheduleSwitch(const std::string& name, const std::string& id, bool present) const {
    RetainedMessage message{kPrefix + std::string("switch/") + siteNode_ + "/schedule_" + id + "/config", {}};
    if (!present) return message;
    const Json device = {{"identifiers", Json::array({siteNode_})}, {"name", "Corvane " + site_}, {"model", "site"}};
    const Json config = {{"name", "Schedule " + name},
                         {"unique_id", siteNode_ + "_schedule_" + id},
                         {"icon", "mdi:calendar-clock"},
                         {"availability", Json::array({availability()})},
                         {"state_topic", base_ + "schedule/" + id + "/state"},
                         {"command_topic", base_ + "schedule/" + id + "/set"},
                         {"payload_on", "ON"},
                         {"payload_off", "OFF"},
                         {"device", device}};
    message.payload = Dump(config);
    return message;
}
