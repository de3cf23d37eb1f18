/*
 * Connects the server to an MQTT broker through libmosquitto. It publishes device state, receiver
 * sources, presets, schedules and discovery configs as retained messages under the site's topic
 * prefix, and turns messages on command topics into server command words that run on the worker.
 * start() creates the client and its network thread, and the library's callbacks then drive
 * connected() and message(). connected() subscribes and posts a full publishAll; message() parses
 * a command, posts it, and sends the answer to the result topic with the request's correlation
 * data. Every retained publish goes through keep(), which remembers a payload hash per topic.
 * topicsOf_, scheduleIds_ and foreign_ record what was published or found retained, so topics of
 * devices and schedule entries that are gone can be cleared.
 */
#include "mqtt_bridge.h"

#include <arpa/inet.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "command_table.h"
#include "device_service.h"
#include "jobs/routing_update.h"
#include "protocol/text_escape.h"
#include "protocol/text_fields.h"
#include "schedule_store.h"
#include "server_log.h"
#include "worker.h"

namespace {

constexpr int kKeepAliveSeconds = 30;
// Reconnect delays for the client's thread: with exponential backoff switched on in start(), the
// wait grows from 1 s and never exceeds 60 s.
constexpr unsigned kReconnectFirstSeconds = 1;
constexpr unsigned kReconnectMaxSeconds = 60;
// A command is a name or a reference: anything longer is not one.
constexpr int kMaxCommandPayload = 1024;
// QoS 1 (at least once) for every publish, subscription and the will, so a command may be
// delivered more than once.
constexpr int kQos = 1;
// Retained device states another run left on the broker, remembered until the next reconcile.
constexpr size_t kMaxForeign = 65536;

// mosquitto_lib_init runs once per process, however many bridges are started.
std::once_flag gLibraryInit;

// Only exactly 12 uppercase hex digits pass: "0A1B2C3D4E5F" does, "0a1b2c3d4e5f" or a
// colon-separated form does not, so only a state topic in this spelling is counted.
bool IsMac(const std::string& text) {
    if (text.size() != 12) return false;
    for (const char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)) || std::islower(static_cast<unsigned char>(c))) return false;
    return true;
}

// "corvane/SITE/" + levels.
std::vector<std::string> Levels(const std::string& topic) {
    // Every '/' splits, and empty levels are kept: "a//b/" gives "a", "", "b", "" because the last
    // find returns npos and substr takes the rest.
    std::vector<std::string> levels;
    size_t start = 0;
    for (;;) {
        const auto slash = topic.find('/', start);
        levels.push_back(topic.substr(start, slash - start));
        if (slash == std::string::npos) return levels;
        start = slash + 1;
    }
}

// Names come from devices: bytes that are not UTF-8 are replaced, not thrown on.
std::string Dump(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

// On success only host, port and tls are set; user, password and the other options are left as
// MqttOptions starts them. On failure *error says why and nullopt is returned.
std::optional<MqttOptions> ParseMqttUrl(const std::string& url, std::string* error) {
    MqttOptions options;
    std::string rest;
    if (url.starts_with("mqtt://")) {
        rest = url.substr(7);
    } else if (url.starts_with("mqtts://")) {
        rest = url.substr(8);
        options.tls = true;
        options.port = 8883;
    } else {
        *error = "mqttUrl must start with mqtt:// or mqtts:// (it is \"" + url + "\")";
        return std::nullopt;
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    std::string host = rest;
    const auto colon = rest.rfind(':');
    const auto bracket = rest.rfind(']');
    // A colon counts as the port separator only after the last ']': "[::1]:8884" gives port 8884
    // and host "[::1]", while "[::1]" keeps its colons and the default port.
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        const std::string port = rest.substr(colon + 1);
        // At most five digits, so the stoi calls cannot overflow before the 1 to 65535 range
        // check.
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(port) < 1 || std::stoi(port) > 65535) {
            *error = "mqttUrl: the port must be a number from 1 to 65535";
            return std::nullopt;
        }
        options.port = std::stoi(port);
        host = rest.substr(0, colon);
    }
    // Brackets around an IPv6 literal are removed: "[::1]" becomes "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // A '/', '@' or space means a path or credentials were put into the URL, which is refused
    // rather than sent to the resolver as a host.
    if (host.empty() || host.find_first_of("/@ ") != std::string::npos) {
        *error = "mqttUrl: no host name (mqtt://HOST[:PORT]; user and password are settings of their own)";
        return std::nullopt;
    }
    options.host = host;
    return options;
}

// True for "localhost", any 127.x.x.x address, ::1 and the IPv4-mapped form ::ffff:127.x.x.x.
// Other names are not resolved, so they count as remote.
bool IsLoopbackHost(const std::string& host) {
    if (host == "localhost") return true;
    unsigned char address[16];
    if (inet_pton(AF_INET, host.c_str(), address) == 1) return address[0] == 127;
    if (inet_pton(AF_INET6, host.c_str(), address) != 1) return false;
    static constexpr unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static constexpr unsigned char kMappedV4[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(address, kLoopback, 16) == 0 || (std::memcmp(address, kMappedV4, 12) == 0 && address[12] == 127);
}

// An empty string means the settings are acceptable. A broker counts as reachable by others only
// when it is not on loopback, no user is set and anonymous access was not explicitly allowed.
std::string BrokerAccessProblem(const MqttOptions& options) {
    if (!options.user.empty() || options.allowAnonymous || IsLoopbackHost(options.host)) return {};
    return "mqttUrl: the broker " + options.host +
           " is on another machine and mqttUser is not set, so anyone it lets in could act on the devices: "
           "set mqttUser and mqttPassword, or mqttAllowAnonymous = yes if that is intended";
}

// 1 to 64 bytes. A '/' would add a topic level, '+' and '#' are MQTT wildcards, and control
// characters are refused as well.
bool ValidSiteName(const std::string& site) {
    if (site.empty() || site.size() > 64) return false;
    for (const char c : site)
        if (c == '/' || c == '+' || c == '#' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

// discovery_ is given the site and the topic prefix that topic("") yields.
MqttBridge::MqttBridge(MqttOptions options, Worker& worker, DeviceService& service)
    : options_(std::move(options)), worker_(worker), service_(service), discovery_(options_.site, topic("")) {}

// stop() runs first, so the offline status is sent and the client's thread has ended before the
// client is destroyed.
MqttBridge::~MqttBridge() {
    stop();
    if (client_) mosquitto_destroy(client_);
}

bool MqttBridge::start(std::string* error) {
    std::call_once(gLibraryInit, [] { mosquitto_lib_init(); });
    // A null id with a clean session makes the library pick a random client id, and no
    // subscriptions survive a reconnect, which is why connected() subscribes again each time.
    client_ = mosquitto_new(nullptr, true, this);
    if (!client_) {
        *error = "mqtt: cannot create the client";
        return false;
    }
    // MQTT 5 is needed for correlation data and for the no-local and retain-as-published
    // subscription options used in connected().
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    // Results and state changes are small: held back by Nagle's algorithm, each waits for the
    // broker's delayed ACK (40 ms).
    mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_v5_callback_set(client_, OnConnect);
    mosquitto_disconnect_v5_callback_set(client_, OnDisconnect);
    mosquitto_message_v5_callback_set(client_, OnMessage);
    mosquitto_reconnect_delay_set(client_, kReconnectFirstSeconds, kReconnectMaxSeconds, true);
    const std::string status = topic("status");
    // The broker publishes this retained "offline" if the connection drops without a clean
    // disconnect; connected() overwrites it with "online".
    mosquitto_will_set_v5(client_, status.c_str(), 7, "offline", kQos, true, nullptr);
    if (!options_.user.empty())
        mosquitto_username_pw_set(client_, options_.user.c_str(),
                                  options_.password.empty() ? nullptr : options_.password.c_str());
    if (options_.tls) {
        // Without a CA file, the system certificate directory is used to verify the broker.
        const int rc =
            mosquitto_tls_set(client_, options_.caFile.empty() ? nullptr : options_.caFile.c_str(),
                              options_.caFile.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = "mqtt: cannot use the CA file " + options_.caFile + ": " + mosquitto_strerror(rc);
            return false;
        }
    }
    // The thread first: started after a connect that failed at once, it would never retry.
    if (mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS) {
        *error = "mqtt: cannot start the client's thread";
        return false;
    }
    // A broker that is not there yet is retried by the client's thread.
    const int rc = mosquitto_connect_async(client_, options_.host.c_str(), options_.port, kKeepAliveSeconds);
    // A failed first connect is only logged: start() still returns true and the client's thread
    // keeps retrying.
    if (rc != MOSQ_ERR_SUCCESS)
        ServerLog("mqtt: cannot reach " + options_.host + ":" + std::to_string(options_.port) + " yet (" +
                  mosquitto_strerror(rc) + "); retrying");
    started_ = true;
    if (!options_.tls && !options_.user.empty() && !IsLoopbackHost(options_.host))
        ServerLog("mqtt: the broker login goes to " + options_.host + " unencrypted; mqtts:// would protect it");
    ServerLog("mqtt: connecting to " + options_.host + ":" + std::to_string(options_.port) + " as site " +
              options_.site + (options_.haDiscovery ? "" : " (Home Assistant discovery off)"));
    return true;
}

void MqttBridge::stop() {
    // exchange makes stop() act once: a later call, such as the destructor's after an explicit
    // stop, returns at once.
    if (!started_.exchange(false)) return;
    // A clean disconnect does not send the will: say it.
    publish(topic("status"), "offline", true);
    mosquitto_disconnect(client_);
    // Called after the disconnect, so the client's thread ends once it sees the disconnect instead
    // of being forced.
    mosquitto_loop_stop(client_, false);
}

// The library calls these static callbacks on its own thread, with self being the this given to
// mosquitto_new.
void MqttBridge::OnConnect(mosquitto*, void* self, int rc, int, const mosquitto_property*) {
    auto* bridge = static_cast<MqttBridge*>(self);
    if (rc != 0) {
        ServerLog(std::string("mqtt: the broker refused the connection: ") + mosquitto_reason_string(rc));
        return;
    }
    bridge->connected();
}

void MqttBridge::OnDisconnect(mosquitto*, void* self, int rc, const mosquitto_property*) {
    auto* bridge = static_cast<MqttBridge*>(self);
    // started_ is cleared by stop() before it disconnects, so the bridge's own disconnect is not
    // logged as a lost connection.
    if (rc != 0 && bridge->started_)
        ServerLog(std::string("mqtt: connection lost (") + mosquitto_strerror(rc) + "); reconnecting");
}

void MqttBridge::OnMessage(mosquitto*, void* self, const mosquitto_message* message, const mosquitto_property* props) {
    if (message && message->topic) static_cast<MqttBridge*>(self)->message(*message, props);
}

void MqttBridge::connected() {
    ServerLog("mqtt: connected");
    publish(topic("status"), "online", true);
    // With the retain flag as the publisher set it: a broker clears it on live delivery, and a
    // retained command is refused whether it arrives live or is replayed on a later connect.
    for (const ServerCommand& command : ServerCommands())
        if (!command.topic.empty())
            mosquitto_subscribe_v5(client_, nullptr, topic(std::string(command.topic)).c_str(), kQos,
                                   MQTT_SUB_OPT_RETAIN_AS_PUBLISHED, nullptr);
    // What an earlier run left there; not what this connection publishes.
    mosquitto_subscribe_v5(client_, nullptr, topic("schedule/+/set").c_str(), kQos, MQTT_SUB_OPT_RETAIN_AS_PUBLISHED,
                           nullptr);
    // No-local subscriptions deliver what other clients, including an earlier run under another
    // random id, retained there, and never echo this connection's own publishes. message() uses
    // them to fill foreign_ and to adopt the active preset.
    for (const char* kept : {"device/+/state", "preset/active"})
        mosquitto_subscribe_v5(client_, nullptr, topic(kept).c_str(), kQos, MQTT_SUB_OPT_NO_LOCAL, nullptr);
    // The broker may have lost what was retained (a restart without persistence). Urgent: what the
    // inventory holds goes out now, not after a scan of a big site (the scan gives way and runs again).
    worker_.post(
        [this](const std::stop_token&) {
            try {
                // force makes keep() resend every retained topic even when its hash is unchanged,
                // since the broker's copy may be gone.
                publishAll(true);
            } catch (const InventoryError& e) {
                ServerLog(std::string("mqtt: cannot read the inventory: ") + e.what());
            }
        },
        true);
}

void MqttBridge::publish(const std::string& topicName, const std::string& payload, bool retain,
                         const std::string& correlation) {
    mosquitto_property* props = nullptr;
    // The correlation data is attached as a binary MQTT 5 property; props is released after the
    // publish call.
    if (!correlation.empty())
        mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, correlation.data(),
                                      static_cast<uint16_t>(correlation.size()));
    // Queued by the client while it is not connected; the state is published again on connect.
    mosquitto_publish_v5(client_, nullptr, topicName.c_str(), static_cast<int>(payload.size()), payload.data(), kQos,
                         retain, props);
    mosquitto_property_free_all(&props);
}

// Publishes a retained payload only when it differs from the last one kept for the topic. For
// example, keep(t, "A") publishes and stores its hash; a second keep(t, "A") does nothing; keep(t,
// "B") publishes. An empty payload clears the broker's retained message and forgets the topic, but
// only if the topic was kept before or force is set.
void MqttBridge::keep(const std::string& topicName, const std::string& payload, bool force) {
    if (payload.empty()) {
        if (retained_.erase(topicName) || force) publish(topicName, "", true);
        return;
    }
    const size_t hash = std::hash<std::string>{}(payload);
    const auto [it, added] = retained_.try_emplace(topicName, hash);
    if (!added && it->second == hash && !force) return;
    it->second = hash;
    publish(topicName, payload, true);
}

void MqttBridge::publishDevice(const DeviceRecord& record, bool force,
                               const std::unordered_map<int, const DeviceRecord*>* sources) {
    const std::string mac = record.last.mac;
    // Every device gets its state topic; a receiver also gets its source topic; both kinds get
    // discovery configs.
    std::vector<RetainedMessage> messages{{topic("device/" + mac + "/state"), Dump(service_.deviceState(record))}};
    if (record.last.kind == DeviceKind::Rx) {
        // Default for a receiver whose group has no transmitter: ref "none", nulls, and only the
        // group number.
        Json source = {
            {"ref", "none"}, {"mac", nullptr}, {"name", nullptr}, {"group", record.last.groupId}, {"label", nullptr}};
        std::optional<DeviceRecord> read;
        const DeviceRecord* tx = nullptr;
        // publishAll and relabel pass a group-to-transmitter map built once from the inventory;
        // without one, the transmitter is read for this group alone.
        if (sources) {
            const auto found = sources->find(record.last.groupId);
            tx = found != sources->end() ? found->second : nullptr;
        } else if ((read = service_.txForGroup(record.last.groupId))) {
            tx = &*read;
        }
        if (tx) {
            const std::string label = choices_.label(DeviceRef(*tx));
            source = {{"ref", DeviceRef(*tx)},
                      {"mac", tx->last.mac},
                      {"name", tx->last.name},
                      {"group", tx->last.groupId},
                      {"label", label.empty() ? Json() : Json(label)}};
        }
        messages.push_back({topic("rx/" + mac + "/source"), Dump(source)});
    }
    // Discovery configs go through announced(), so with discovery off their payloads are empty and
    // keep() clears them.
    for (RetainedMessage& m : announced(discovery_.device(record, choices_))) messages.push_back(std::move(m));
    // The device's topic list is replaced with exactly the topics just published, which is what
    // clearDevice() later empties.
    std::vector<std::string>& topics = topicsOf_[mac];
    topics.clear();
    for (const RetainedMessage& m : messages) {
        keep(m.topic, m.payload, force);
        topics.push_back(m.topic);
    }
}

// Keeps the site's discovery configs and the active preset consistent with the stored preset
// names.
void MqttBridge::publishSite(bool force) {
    const auto presets = service_.presetNames();
    // A store that cannot be read now keeps the select it had.
    if (!presets) return;
    for (const RetainedMessage& m : announced(discovery_.site(*presets))) keep(m.topic, m.payload, force);
    // Nothing more is checked when no preset is remembered or it is already kHaNoOption.
    if (activePreset_.empty() || activePreset_ == kHaNoOption) return;
    // Deleted (here or by another program): Home Assistant's select would go on showing it.
    if (std::find(presets->begin(), presets->end(), activePreset_) == presets->end())
        setActivePreset(kHaNoOption);
    else if (force)
        keep(topic("preset/active"), activePreset_, true);
}

void MqttBridge::setActivePreset(const std::string& name) {
    activePreset_ = name;
    keep(topic("preset/active"), name, true);
}

// Called on the worker for a retained preset/active found on the broker.
void MqttBridge::adoptActivePreset(const std::string& name) {
    // Only what an earlier run left: this run's own recall is newer.
    if (!activePreset_.empty()) return;
    activePreset_ = name;
    publishSite(false);
}

// Clearing the payloads rather than dropping the messages makes keep() remove configs published
// while discovery was on.
std::vector<RetainedMessage> MqttBridge::announced(std::vector<RetainedMessage> configs) const {
    if (!options_.haDiscovery)
        for (RetainedMessage& m : configs) m.payload.clear();
    return configs;
}

// A device this run published is cleared by its recorded topics.
void MqttBridge::clearDevice(const std::string& mac) {
    const auto known = topicsOf_.find(mac);
    if (known != topicsOf_.end()) {
        for (const std::string& t : known->second) keep(t, "");
        topicsOf_.erase(known);
        return;
    }
    // Left by an earlier run: whatever it may have published for the device.
    DeviceRecord either;
    either.last.mac = mac;
    for (const DeviceKind kind : {DeviceKind::Rx, DeviceKind::Tx}) {
        either.last.kind = kind;
        for (const RetainedMessage& m : discovery_.device(either, choices_)) keep(m.topic, "", true);
    }
    keep(topic("device/" + mac + "/state"), "", true);
    keep(topic("rx/" + mac + "/source"), "", true);
}

void MqttBridge::publishAll(bool force) {
    const std::vector<DeviceRecord> all = service_.devices();
    // choices_ is set before any device is published, because receiver source labels and discovery
    // configs are built from it. connected() catches an InventoryError raised here.
    choices_ = SourceChoicesOf(all);
    const auto sources = SourcesByGroup(all);
    for (const DeviceRecord& d : all) publishDevice(d, force, &sources);
    publishSite(force);
    publishSchedules(force);
    // Runs last, so devices missing from the inventory and retained states of unknown devices are
    // cleared after everything current has been published.
    reconcile(all);
}

void MqttBridge::publishSchedules(bool force) {
    Json list = Json::array();
    std::set<std::string> ids;
    for (const ScheduleEntry& e : service_.schedules()) {
        list.push_back({{"name", e.name},
                        {"when", e.when},
                        {"preset", e.preset},
                        {"enabled", e.enabled},
                        {"lastOutcome", e.lastOutcome}});
        // The topic id of an entry is its topic level; ids collects this pass's ids so that
        // dropped entries can be found below.
        const std::string id = ScheduleTopicId(e.name);
        ids.insert(id);
        keep(topic("schedule/" + id + "/state"), e.enabled ? "ON" : "OFF", force);
        for (const RetainedMessage& m : announced({discovery_.scheduleSwitch(e.name, id, true)}))
            keep(m.topic, m.payload, force);
    }
    // Entries published last time but no longer listed have their state and switch config cleared.
    for (const std::string& id : scheduleIds_)
        if (!ids.contains(id)) {
            keep(topic("schedule/" + id + "/state"), "", true);
            keep(discovery_.scheduleSwitch({}, id, false).topic, "", true);
        }
    scheduleIds_ = std::move(ids);
    // The whole list is also kept retained as one JSON array on the schedules topic.
    keep(topic("schedules"), Dump(list), force);
}

void MqttBridge::reconcile() {
    try {
        // Inventory read errors are logged here instead of reaching the caller.
        reconcile(service_.devices());
        // Presets saved or deleted by another program sharing the mode store.
        publishSite(false);
    } catch (const InventoryError& e) {
        ServerLog(std::string("mqtt: cannot read the inventory: ") + e.what());
    }
}

void MqttBridge::reconcile(const std::vector<DeviceRecord>& devices) {
    std::set<std::string> present;
    for (const DeviceRecord& d : devices) present.insert(d.last.mac);
    std::set<std::string> gone;
    // A MAC is gone if this run published it, or found it retained on the broker, and it is not in
    // the inventory.
    for (const auto& [mac, topics] : topicsOf_)
        if (!present.contains(mac)) gone.insert(mac);
    {
        std::lock_guard lock(foreignMutex_);
        for (const std::string& mac : foreign_)
            if (!present.contains(mac)) gone.insert(mac);
        // foreign_ is emptied each time, so every retained state seen since the last reconcile is
        // judged once.
        foreign_.clear();
    }
    for (const std::string& mac : gone) clearDevice(mac);
    // Removing devices can change which transmitter names are offered; with no changed
    // transmitter, receivers are republished only if the choices differ.
    if (!gone.empty()) relabel(devices, nullptr);
}

// When the source choices changed, every receiver is republished. Otherwise, when changedTx is
// given, only receivers in its group are republished. If neither holds, nothing is published.
void MqttBridge::relabel(const std::vector<DeviceRecord>& all, const DeviceRecord* changedTx) {
    SourceChoices choices = SourceChoicesOf(all);
    const bool relabelled = choices != choices_;
    choices_ = std::move(choices);
    if (!relabelled && !changedTx) return;
    const auto sources = SourcesByGroup(all);
    for (const DeviceRecord& d : all)
        if (d.last.kind == DeviceKind::Rx && (relabelled || d.last.groupId == changedTx->last.groupId))
            publishDevice(d, false, &sources);
}

void MqttBridge::notice(const Notice& notice) {
    // Each notice goes out unretained on the event topic, in addition to the retained state it may
    // update.
    publish(topic("event"), Dump(notice.data), false);
    const std::string kind = notice.data.value("notify", "");
    if (kind == "schedule") publishSchedules(false);
    if (kind == "preset") {
        // A recall sets the active preset before publishSite, so publishSite checks the new name
        // against the stored presets.
        if (notice.data.value("change", "") == "recalled") setActivePreset(notice.data.value("name", ""));
        publishSite(false);
    }
    const std::string mac = notice.data.value("mac", "");
    if (mac.empty()) return;
    const auto record = service_.device(mac);
    if (!record) return;
    // A transmitter's name or group is part of its receivers' source and its label of every
    // select; any device's name, or a device new to the fleet, can take a transmitter's name from
    // the options (a name is offered only while no other device has it). A receiver coming and
    // going on a big site is frequent: it reads the whole inventory only when its name is offered.
    const bool tx = record->last.kind == DeviceKind::Tx;
    const auto& offered = choices_.options;
    if (tx || kind == "name" ||
        (kind == "endpoint" && std::find(offered.begin(), offered.end(), record->last.name) != offered.end()))
        relabel(service_.devices(), tx ? &*record : nullptr);
    // The device itself is republished in every case; keep() skips topics whose payload did not
    // change.
    publishDevice(*record, false);
}

void MqttBridge::publishResult(const Json& result, const std::string& correlation) {
    publish(topic("result"), Dump(result), false, correlation);
}

void MqttBridge::message(const mosquitto_message& message, const mosquitto_property* props) {
    std::string correlation;
    void* data = nullptr;
    uint16_t length = 0;
    // The library gives a malloc'd copy of the correlation data, so it is copied into a string and
    // freed.
    if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data, &length, false)) {
        correlation.assign(static_cast<const char*>(data), length);
        std::free(data);
    }
    const std::string topicName = message.topic;
    const std::vector<std::string> levels = Levels(topicName);
    // corvane, SITE, then the command's own levels.
    const std::vector<std::string> command(levels.begin() + std::min<size_t>(2, levels.size()), levels.end());
    if (command.size() == 3 && command[0] == "device" && command[2] == "state") {
        // A retained state of another run: an empty payload is a clear, and the set stops growing
        // at kMaxForeign entries until reconcile empties it.
        if (message.payloadlen > 0 && IsMac(command[1])) {
            std::lock_guard lock(foreignMutex_);
            if (foreign_.size() < kMaxForeign) foreign_.insert(command[1]);
        }
        return;
    }
    if (command == std::vector<std::string>{"preset", "active"}) {
        // An empty or oversized name is ignored; adoption happens on the worker, like the
        // publishing it triggers.
        if (message.payloadlen <= 0 || message.payloadlen > kMaxCommandPayload) return;
        std::string name(static_cast<const char*>(message.payload), static_cast<size_t>(message.payloadlen));
        worker_.post([this, name = std::move(name)](const std::stop_token&) { adoptActivePreset(name); }, false);
        return;
    }
    Json result = {{"topic", topicName}};
    auto fail = [&](int code, const std::string& why) {
        result["ok"] = false;
        result["error"] = code;
        result["message"] = why;
        publishResult(result, correlation);
    };
    // A retained command would act again at every connect, long after whoever sent it meant it.
    // Left where it is: the topic is not ours to clear. An empty one is its owner clearing it.
    if (message.retain && message.payloadlen == 0) return;
    if (message.retain) {
        ServerLog("mqtt: refused a retained command on " + TerminalText(topicName));
        return fail(kErrBadCommand, "a retained command is not acted on: publish it without the retain flag");
    }
    // From here on every refusal is answered on the result topic with the request's correlation
    // data.
    if (message.payloadlen < 0 || message.payloadlen > kMaxCommandPayload)
        return fail(kErrLineTooLong, "a command holds at most " + std::to_string(kMaxCommandPayload) + " bytes");
    std::string value(static_cast<const char*>(message.payload), static_cast<size_t>(message.payloadlen));
    // Plain text, or {"value": "...", "id": ...} when the request wants its id back.
    if (!value.empty() && value.front() == '{') {
        const Json request = Json::parse(value, nullptr, false);
        if (request.is_discarded() || !request.is_object()) return fail(kErrBadCommand, "malformed JSON");
        if (request.contains("id")) result["id"] = request["id"];
        const auto found = request.find("value");
        if (found != request.end() && !found->is_string()) return fail(kErrBadCommand, "\"value\" must be a string");
        value = found != request.end() ? found->get<std::string>() : "";
    }
    std::string problem;
    // Any spelling the other front ends take; the topics this server publishes use its own.
    const auto macOf = [&problem](const std::string& level) -> std::optional<std::string> {
        const auto mac = ParseMacText(level, &problem);
        if (!mac) return std::nullopt;
        return MacText(mac->data());
    };
    std::vector<std::string> words;
    // For example, rx/MAC/source/set with "tx:3" becomes the words matrix set tx:3 MAC.
    if (command.size() == 4 && command[0] == "rx" && command[2] == "source" && command[3] == "set") {
        const auto mac = macOf(command[1]);
        if (!mac) return fail(kErrNotFound, problem);
        if (value.empty()) return fail(kErrBadCommand, "name the transmitter: tx:N, its MAC or its name");
        words = {"matrix", "set", value, *mac};
    } else if (command.size() == 4 && command[0] == "device" && command[2] == "name" && command[3] == "set") {
        const auto mac = macOf(command[1]);
        if (!mac) return fail(kErrNotFound, problem);
        if (!ParseDeviceName(value, &problem))
            return fail(kErrBadCommand, "a name is 1 to " + std::to_string(kDeviceNameBytes) +
                                            " bytes of UTF-8 without control characters: " + problem);
        words = {"name", "set", *mac, value};
    } else if (command == std::vector<std::string>{"preset", "recall"}) {
        if (value.empty()) return fail(kErrBadCommand, "name the preset");
        words = {"preset", "recall", value};
    } else if (command.size() == 3 && command[0] == "schedule" && command[2] == "set") {
        // The topic id must map back to an existing schedule entry name, and the payload must
        // parse as ON or OFF.
        const std::optional<std::string> name = ScheduleNameOfTopicId(command[1]);
        if (!name) return fail(kErrNotFound, "no schedule entry has the topic " + TerminalText(command[1]));
        const auto on = ParseOnOffText(value, &problem);
        if (!on) return fail(kErrBadCommand, "ON or OFF: " + problem);
        words = {"schedule", *on ? "enable" : "disable", *name};
    } else if (command == std::vector<std::string>{"scan"}) {
        words = {"scan"};
    } else {
        return fail(kErrBadCommand, "unknown command topic");
    }
    // The command's name is added to the result when the words match a command in the table.
    if (const ServerCommand* found = FindServerCommand(words)) result["command"] = std::string(found->name);
    // result and correlation are copied into the job; mutable lets the job fill in the answer.
    // SendsToDevices(words) goes in the flag argument that connected() sets for its urgent
    // publish.
    const bool queued = worker_.post(
        [this, words, result, correlation](const std::stop_token& stop) mutable {
            const Answer answer = service_.run(words, stop);
            result["ok"] = answer.error == 0;
            if (answer.error) {
                result["error"] = answer.error;
                result["message"] = answer.message;
            } else {
                if (!answer.message.empty()) result["message"] = answer.message;
                for (const auto& item : answer.data.items()) result[item.key()] = item.value();
            }
            publishResult(result, correlation);
            service_.pollEvents();
        },
        DeviceService::SendsToDevices(words));
    // A job the worker does not take is answered at once with a busy error.
    if (!queued) fail(kErrBusy, "server busy; try again");
}
