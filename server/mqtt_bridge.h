// The fleet in an MQTT broker: retained device state, routes and the server's status (with a
// last will) under corvane/SITE/, Home Assistant's discovery configs, the line protocol's events,
// and commands taken from topics. The client library's own thread does the network; device work,
// inventory reads and what was published go to the worker.
#pragma once
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "answer.h"
#include "ha_discovery.h"

class DeviceService;
class Worker;
struct DeviceRecord;
struct mosquitto;
struct mosquitto_message;
typedef struct mqtt5__property mosquitto_property;

struct MqttOptions {
    std::string host;
    int port = 1883;
    bool tls = false;
    std::string caFile;
    std::string user;
    std::string password;
    std::string site;
    // mqttAllowAnonymous: a broker on another machine without a login is intended.
    bool allowAnonymous = false;
    // Off: no Home Assistant configs; on connect, those of an earlier run are cleared.
    bool haDiscovery = true;
};

// mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT] (8883); nullopt with why.
std::optional<MqttOptions> ParseMqttUrl(const std::string& url, std::string* error);
// 127.0.0.0/8, ::1 (also as ::ffff:127.x.y.z) or "localhost": a broker only this machine reaches.
bool IsLoopbackHost(const std::string& host);
// Empty when the bridge may use the broker; else why not, naming the settings. Commands taken from
// a broker on another machine that anyone may log in to would let anyone act on the devices.
std::string BrokerAccessProblem(const MqttOptions& options);
// A site name that is one topic level: no '/', '+', '#' or control characters, not empty.
bool ValidSiteName(const std::string& site);

class MqttBridge {
public:
    MqttBridge(MqttOptions options, Worker& worker, DeviceService& service);
    ~MqttBridge();
    MqttBridge(const MqttBridge&) = delete;
    MqttBridge& operator=(const MqttBridge&) = delete;

    // Starts connecting (and reconnecting, with backoff) in the background; false when the client
    // cannot be set up (a CA file that cannot be used).
    bool start(std::string* error);
    // Says offline, disconnects, joins the client's thread.
    void stop();
    // A change the line protocol pushes; on the worker (DeviceService's notify).
    void notice(const Notice& notice);
    // On the worker after a scan: the retained topics of devices no longer in the inventory
    // (forgotten by another program, or left on the broker by an earlier run) are cleared.
    void reconcile();

    std::string topic(const std::string& rest) const { return "corvane/" + options_.site + "/" + rest; }

private:
    static void OnConnect(mosquitto*, void* self, int rc, int flags, const mosquitto_property* props);
    static void OnDisconnect(mosquitto*, void* self, int rc, const mosquitto_property* props);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message, const mosquitto_property* props);

    void connected();
    void message(const mosquitto_message& message, const mosquitto_property* props);
    // On the worker.
    // force: publish even what the broker should already hold (on connect: it may have lost it).
    void publishAll(bool force);
    // sources: SourcesByGroup of the whole inventory when the caller has it (one read for all).
    void publishDevice(const DeviceRecord& record, bool force,
                       const std::unordered_map<int, const DeviceRecord*>* sources = nullptr);
    // Discovery configs as published: emptied (cleared) while discovery is off.
    std::vector<RetainedMessage> announced(std::vector<RetainedMessage> configs) const;
    // The schedule list, each entry's state and switch; those of deleted entries cleared.
    void publishSchedules(bool force);
    // The preset select and, when the active preset is gone from the store, preset/active reset.
    void publishSite(bool force);
    void setActivePreset(const std::string& name);
    // preset/active as the broker kept it from an earlier run.
    void adoptActivePreset(const std::string& name);
    // Recomputes the select's options; republishes every receiver when a label changed, else
    // those of changedTx's group.
    void relabel(const std::vector<DeviceRecord>& all, const DeviceRecord* changedTx);
    void clearDevice(const std::string& mac);
    void reconcile(const std::vector<DeviceRecord>& devices);
    // A retained message, unless the broker has it already; an empty payload clears the topic.
    void keep(const std::string& topic, const std::string& payload, bool force = false);
    void publishResult(const Json& result, const std::string& correlation);
    void publish(const std::string& topic, const std::string& payload, bool retain,
                 const std::string& correlation = {});

    MqttOptions options_;
    Worker& worker_;
    DeviceService& service_;
    mosquitto* client_ = nullptr;
    std::atomic<bool> started_{false};
    HaDiscovery discovery_;
    // Worker only: what the broker holds from this run (a hash of each payload), per device too.
    std::unordered_map<std::string, size_t> retained_;
    std::unordered_map<std::string, std::vector<std::string>> topicsOf_;
    SourceChoices choices_;
    // Empty until a recall, or until the broker tells what an earlier run left.
    std::string activePreset_;
    // Worker only: the entries whose state and switch this run published (topic ids).
    std::set<std::string> scheduleIds_;
    // MACs with retained state on the broker from another connection (an earlier run); under
    // foreignMutex_, taken by reconcile.
    std::mutex foreignMutex_;
    std::set<std::string> foreign_;
};
