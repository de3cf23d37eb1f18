// The fleet in an MQTT broker: retained device state, routes and the server's status (with a
// last will) under corvane/SITE/, the line protocol's events, and commands taken from topics. The
// client library's own thread does the network; device work and inventory reads go to the worker.
#pragma once
#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "answer.h"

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
};

// mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT] (8883); nullopt with why.
std::optional<MqttOptions> ParseMqttUrl(const std::string& url, std::string* error);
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

    std::string topic(const std::string& rest) const { return "corvane/" + options_.site + "/" + rest; }

private:
    static void OnConnect(mosquitto*, void* self, int rc, int flags, const mosquitto_property* props);
    static void OnDisconnect(mosquitto*, void* self, int rc, const mosquitto_property* props);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message, const mosquitto_property* props);

    void connected();
    void message(const mosquitto_message& message, const mosquitto_property* props);
    // On the worker.
    void publishAll();
    void publishDevice(const DeviceRecord& record);
    void publishResult(const Json& result, const std::string& correlation);
    void publish(const std::string& topic, const std::string& payload, bool retain,
                 const std::string& correlation = {});

    MqttOptions options_;
    Worker& worker_;
    DeviceService& service_;
    mosquitto* client_ = nullptr;
    std::atomic<bool> started_{false};
    std::set<std::string> published_;  // MACs with retained state; worker only
};
