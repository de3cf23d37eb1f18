// The MQTT bridge against a real mosquitto broker on loopback, each figure beside a baseline taken in
// the same run: a route from the command published to the request on the wire against the same
// route sent as a line to the control server, and a 4096-device site's whole retained state (device
// states, sources, Home Assistant configs; and with haDiscovery = off) from the server's connection
// against the same messages published by one plain client. Run inside a private network namespace:
// unshare -n sh -c 'ip link set lo up && build/bin/mqtt_bench [state|route]'
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include "net_asio.h"

#include "base/services.h"
#include "bench_process.h"
#include "control_server.h"
#include "device_service.h"
#include "fleet.h"
#include "in_process_server.h"
#include "jobs/program_start.h"
#include "line_client.h"
#include "mqtt_bridge.h"
#include "netns_guard.h"
#include "worker.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;  // the simulator stamps requests with it
using Ms = std::chrono::duration<double, std::milli>;

const std::string kKey = "0123456789abcdef0123456789abcdef";
const std::string kIv = "fedcba9876543210";
constexpr unsigned short kApiPort = 6191;
constexpr int kBrokerPort = 18870;
constexpr int kRounds = 60;
const std::string kSite = "bench";

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// What a site retains about its fleet: not its status, events or results.
bool IsState(const std::string& topic) {
    return !topic.ends_with("/status") && !topic.ends_with("/event") && !topic.ends_with("/result");
}

// A libmosquitto client on its own thread; every message with the time it arrived.
class MqttClient {
public:
    struct Message {
        std::string topic;
        std::string payload;
        Clock::time_point time;
    };

    MqttClient() {
        mosquitto_lib_init();
        client_ = mosquitto_new(nullptr, true, this);
        mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);  // as the bridge does
        mosquitto_connect_v5_callback_set(client_, [](mosquitto*, void* self, int rc, int, const mosquitto_property*) {
            static_cast<MqttClient*>(self)->signal([&](MqttClient& c) { c.connected_ = rc == 0; });
        });
        mosquitto_subscribe_v5_callback_set(
            client_, [](mosquitto*, void* self, int, int, const int*, const mosquitto_property*) {
                static_cast<MqttClient*>(self)->signal([](MqttClient& c) { ++c.subscribed_; });
            });
        mosquitto_message_v5_callback_set(
            client_, [](mosquitto*, void* self, const mosquitto_message* m, const mosquitto_property*) {
                const auto now = Clock::now();
                static_cast<MqttClient*>(self)->signal([&](MqttClient& c) {
                    if (m->payloadlen > 0 && IsState(m->topic)) c.stateTopics_.insert(m->topic);
                    c.messages_.push_back(
                        {m->topic,
                         std::string(static_cast<const char*>(m->payload), static_cast<size_t>(m->payloadlen)), now});
                });
            });
        mosquitto_loop_start(client_);
        std::unique_lock lock(mutex_);
        if (mosquitto_connect_async(client_, "127.0.0.1", kBrokerPort, 30) != MOSQ_ERR_SUCCESS ||
            !changed_.wait_for(lock, std::chrono::seconds(10), [&] { return connected_; })) {
            std::fprintf(stderr, "bench client: cannot reach the broker\n");
            std::exit(1);
        }
    }
    ~MqttClient() {
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, false);
        mosquitto_destroy(client_);
    }
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Returns once the broker has the subscription (and has sent what it retained before it).
    void subscribe(const std::string& filter) {
        std::unique_lock lock(mutex_);
        const int before = subscribed_;
        mosquitto_subscribe(client_, nullptr, filter.c_str(), 1);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return subscribed_ > before; });
    }
    void unsubscribe(const std::string& filter) { mosquitto_unsubscribe(client_, nullptr, filter.c_str()); }
    void publish(const std::string& topic, const std::string& payload, bool retain = false) {
        mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain);
    }
    // Waits until predicate(all messages so far) holds; false on time-out.
    bool waitFor(const std::function<bool(const std::vector<Message>&)>& predicate, std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, wait, [&] { return predicate(messages_); });
    }
    // Distinct topics of state (not status, events or results) that got a payload.
    bool waitForStateTopics(size_t count, std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, wait, [&] { return stateTopics_.size() >= count; });
    }
    size_t count() {
        std::lock_guard lock(mutex_);
        return messages_.size();
    }
    std::vector<Message> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(messages_, {});
    }

private:
    template <typename F>
    void signal(F&& change) {
        std::lock_guard lock(mutex_);
        change(*this);
        changed_.notify_all();
    }

    mosquitto* client_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool connected_ = false;
    int subscribed_ = 0;
    std::vector<Message> messages_;
    std::set<std::string> stateTopics_;
};

// noDelay: the broker's set_tcp_nodelay (off by default), so its small packets are not held back.
pid_t StartBroker(const fs::path& dir, bool noDelay = false) {
    const fs::path conf = dir / "mosquitto.conf";
    std::ofstream(conf) << (geteuid() == 0 ? "user root\n" : "") << "listener " << kBrokerPort
                        << " 127.0.0.1\nallow_anonymous true\npersistence false\nmax_queued_messages 0\n"
                        << (noDelay ? "set_tcp_nodelay true\n" : "");
    const pid_t broker = Spawn({"/usr/sbin/mosquitto", "-c", conf.string()}, dir / "mosquitto.log");
    if (!WaitPort(kBrokerPort)) {
        std::fprintf(stderr, "the broker did not start (see %s)\n", (dir / "mosquitto.log").c_str());
        std::exit(1);
    }
    return broker;
}

fs::path WriteConfig(const fs::path& dir, unsigned short apiPort, const std::string& name, const std::string& extra) {
    const fs::path config = dir / name;
    std::ofstream(config) << "cipherKey = " << kKey << "\ncipherIv = " << kIv
                          << "\nmodeStorePath = " << (dir / "modes.xml").string()
                          << "\ninventoryPath = " << (dir / "inventory.sqlite").string()
                          << "\napiListen = 127.0.0.1:" << apiPort << "\nscanInterval = 9999\n"
                          << extra;
    return config;
}

// One receiver routed back and forth between two transmitters, by topic and by line, interleaved.
void RouteLatency(const fs::path& dir, const std::string& broker) {
    ProgramStart context;
    context.configPath = WriteConfig(dir, kApiPort, "route.conf", "").string();
    context.localIp = Ipv4{127, 0, 0, 1};
    context.mask = Ipv4{255, 0, 0, 0};
    const Settings settings = context.settings();
    DeviceSession session(context);
    FleetOptions options;
    options.cipherKey = kKey;
    options.cipherIv = kIv;
    DeviceFleet fleet(options);
    fleet.addDevices(MakeSimFleet(2, 8));
    std::string error;
    if (!fleet.start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        std::exit(1);
    }
    std::string tx[2], rx;
    for (const SimDevice& d : fleet.devices()) {
        if (d.kind == SimKind::Tx)
            tx[tx[0].empty() ? 0 : 1] = SimMacText(d.mac);
        else if (rx.empty())
            rx = SimMacText(d.mac);
    }

    MqttClient results;
    results.subscribe("corvane/" + kSite + "/#");
    MqttOptions mqtt;
    mqtt.host = "127.0.0.1";
    mqtt.port = kBrokerPort;
    mqtt.site = kSite;
    InProcessServer server(settings, kApiPort, 9999, &mqtt);
    MqttClient commander;
    LineClient line(kApiPort);
    line.result("scan");
    // The bridge subscribes to the command topics right after saying online.
    if (!results.waitFor(
            [&](const auto& all) {
                return std::any_of(all.begin(), all.end(), [](const auto& m) { return m.payload == "online"; });
            },
            std::chrono::seconds(10))) {
        std::fprintf(stderr, "route: the bridge did not connect\n");
        std::exit(1);
    }
    // The start-up scan gave way to the commands above and runs again: left to its end, so the
    // routes meet an idle server (a scan under way holds each command up to its next stop check).
    std::this_thread::sleep_for(std::chrono::seconds(3));
    results.take();
    results.subscribe("corvane/" + kSite + "/result");
    results.unsubscribe("corvane/" + kSite + "/#");
    std::vector<double> byTopic, byLine, answered;
    int failed = 0;
    // By topic to the second transmitter, by line back to the first: each sends one request.
    line.result("matrix set " + tx[0] + " " + rx);
    for (int round = 0; round < kRounds; ++round) {
        // An idle server: what the last route set off (its events, the bridge's state) is done.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        fleet.clearRequestLog();
        results.take();
        const std::string id = std::to_string(round);
        auto start = Clock::now();
        commander.publish("corvane/" + kSite + "/rx/" + rx + "/source/set",
                          "{\"value\": \"" + tx[1] + "\", \"id\": " + id + "}");
        const std::string expect = "\"id\":" + id + ",";
        std::string answer;
        const bool got = results.waitFor(
            [&](const auto& all) {
                for (const auto& m : all)
                    if (m.topic.ends_with("/result") && m.payload.find(expect) != std::string::npos) {
                        answer = m.payload;
                        return true;
                    }
                return false;
            },
            std::chrono::seconds(10));
        const auto end = Clock::now();
        const auto wire = WireTime(fleet);
        if (!got || answer.find("\"ok\":true") == std::string::npos || !wire) {
            std::fprintf(stderr, "  by topic: %s\n", got ? answer.c_str() : "no result");
            ++failed;
            continue;
        }
        byTopic.push_back(Ms(*wire - start).count());
        answered.push_back(Ms(end - start).count());

        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        fleet.clearRequestLog();
        start = Clock::now();
        if (line.result("matrix set " + tx[0] + " " + rx) != "ok") ++failed;
        if (const auto lineWire = WireTime(fleet)) byLine.push_back(Ms(*lineWire - start).count());
    }
    std::printf("route, command sent -> request on the wire (%zu rounds each), %s:\n", byTopic.size(), broker.c_str());
    std::printf("  line protocol (baseline)           median %7.3f ms, p95 %7.3f ms\n", Percentile(byLine, 0.5),
                Percentile(byLine, 0.95));
    std::printf(
        "  MQTT topic, via the broker         median %7.3f ms, p95 %7.3f ms = %.2f x the line's median  [goal <= 20 "
        "ms]\n",
        Percentile(byTopic, 0.5), Percentile(byTopic, 0.95), Percentile(byTopic, 0.5) / Percentile(byLine, 0.5));
    std::printf("  MQTT result received               median %7.3f ms\n", Percentile(answered, 0.5));
    std::printf("  routes that failed                 %d\n", failed);
}

// What a subscriber saw of a site's retained state, by the topic's kind.
struct SiteTally {
    struct Kind {
        size_t messages = 0;
        size_t bytes = 0;
    };
    std::map<std::string, Kind> kinds;
    size_t messages = 0, bytes = 0, cleared = 0;
    Clock::time_point last, lastAny;  // the last with a payload; the last of all
};

std::string KindOf(const std::string& topic) {
    if (topic.starts_with("homeassistant/select/")) return topic.ends_with("/preset/config") ? "HA site" : "HA select";
    if (topic.starts_with("homeassistant/binary_sensor/")) return "HA sensor";
    if (topic.starts_with("homeassistant/")) return "HA site";
    if (topic.ends_with("/state")) return "device state";
    if (topic.ends_with("/source")) return "rx source";
    return "site";
}

// Retained (or, on a live subscription, would-be retained) messages after `from`; the server's
// status, events and results are not state.
SiteTally Tally(const std::vector<MqttClient::Message>& all, Clock::time_point from) {
    SiteTally t;
    t.last = t.lastAny = from;
    for (const auto& m : all) {
        if (!IsState(m.topic)) continue;
        t.lastAny = std::max(t.lastAny, m.time);
        if (m.payload.empty()) {
            ++t.cleared;
            continue;
        }
        t.last = std::max(t.last, m.time);
        ++t.messages;
        t.bytes += m.payload.size();
        auto& kind = t.kinds[KindOf(m.topic)];
        ++kind.messages;
        kind.bytes += m.payload.size();
    }
    return t;
}

// Waits for `expected` messages with a payload, then for a quiet moment (clearing messages may
// follow the last one).
std::vector<MqttClient::Message> Collect(MqttClient& watcher, size_t expected, bool* whole) {
    *whole = watcher.waitForStateTopics(expected, std::chrono::seconds(60));
    size_t seen = 0;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const size_t now = watcher.count();
        if (now == seen) break;
        seen = now;
    }
    return watcher.take();
}

constexpr int kTx = 1024, kRx = 3072;

// One connection of corvane-server (a process) to an empty broker, its inventory filled by an
// earlier scan; the clock runs from its "online" to the last retained message the subscriber
// gets. Then the same messages, published by one plain client into an empty broker (baseline).
void SiteConnect(const fs::path& siteDir, const std::vector<std::string>& args, bool discovery) {
    const std::string label = discovery ? "Home Assistant discovery on (default)" : "haDiscovery = off";
    std::vector<MqttClient::Message> messages;
    bool whole = false;
    Clock::time_point online{};
    {
        const pid_t broker = StartBroker(siteDir);
        MqttClient watcher;
        watcher.subscribe("#");
        const pid_t server = Spawn(args, siteDir / (discovery ? "server-on.log" : "server-off.log"));
        const size_t expected = discovery ? 2 * (kTx + kRx) + kRx + 1 : kTx + 2 * kRx;
        messages = Collect(watcher, expected, &whole);
        Stop(server);
        Stop(broker);
    }
    for (const auto& m : messages)
        if (m.topic == "corvane/" + kSite + "/status" && m.payload == "online") online = m.time;
    const SiteTally site = Tally(messages, online);

    // Baseline: the same topics (under baseline/) and payloads, retained, QoS 1, as fast as one
    // libmosquitto client sends them.
    double baseMs = 0;
    {
        const pid_t broker = StartBroker(siteDir);
        MqttClient watcher;
        watcher.subscribe("baseline/#");
        MqttClient publisher;
        const auto start = Clock::now();
        size_t sent = 0;
        for (const auto& m : messages) {
            if (m.payload.empty() || !IsState(m.topic)) continue;
            publisher.publish("baseline/" + m.topic, m.payload, true);
            ++sent;
        }
        watcher.waitFor([&](const auto& all) { return all.size() >= sent; }, std::chrono::seconds(60));
        const auto got = watcher.take();
        if (got.size() >= sent && !got.empty()) baseMs = Ms(got.back().time - start).count();
        Stop(broker);
    }
    const double fromOnline = Ms(site.last - online).count();
    std::printf("  %s:\n", label.c_str());
    std::printf("    %zu messages, %.1f MB retained%s; %zu topics cleared (%.0f ms to the last clearing)\n",
                site.messages, site.bytes / 1e6, whole ? "" : "  [INCOMPLETE after 60 s]", site.cleared,
                Ms(site.lastAny - online).count());
    for (const auto& [kind, k] : site.kinds)
        std::printf("      %-14s %6zu x %7.0f bytes = %6.1f MB\n", kind.c_str(), k.messages,
                    static_cast<double>(k.bytes) / static_cast<double>(k.messages), k.bytes / 1e6);
    std::printf("    the same messages from one plain client (baseline) %7.0f ms\n", baseMs);
    std::printf(
        "    server, from its \"online\" to the last one           %7.0f ms = %.2f x the baseline  [goal <= 2000 ms]\n",
        fromOnline, baseMs > 0 ? fromOnline / baseMs : 0.0);
}

// A 4096-device site: corvane-server scans once without MQTT to fill its inventory, then connects
// to the broker, with Home Assistant discovery and without.
void SiteState(const fs::path& bin, const fs::path& dir) {
    const fs::path siteDir = dir / "site";
    fs::create_directories(siteDir);
    const fs::path scanConfig = WriteConfig(siteDir, kApiPort + 1, "scan.conf", "");
    const std::vector<std::string> local = {"--local-ip", "127.0.0.1", "--mask", "255.0.0.0"};
    const pid_t sim = Spawn({(bin / "corvane-devsim").string(), "--config", scanConfig.string(), "--loopback", "--tx",
                             std::to_string(kTx), "--rx", std::to_string(kRx)},
                            siteDir / "devsim.log");
    auto argsFor = [&](const fs::path& config) {
        std::vector<std::string> args = {(bin / "corvane-server").string(), "--config", config.string()};
        args.insert(args.end(), local.begin(), local.end());
        return args;
    };
    const pid_t server = Spawn(argsFor(scanConfig), siteDir / "server-scan.log");
    std::string found;
    const std::string all = "ok " + std::to_string(kTx) + " TX, " + std::to_string(kRx) + " RX";
    if (WaitPort(kApiPort + 1)) {
        LineClient client(kApiPort + 1);
        for (int scans = 0; scans < 5 && found != all; ++scans) found = client.result("scan");
    }
    Stop(server);
    if (found != all) {
        std::printf("site state: the fleet was not found (%s; see %s)\n", found.c_str(), siteDir.c_str());
        Stop(sim);
        return;
    }
    // The simulator stays: a server that finds its devices gone would publish them offline.
    std::printf("%d-device site (%d TX, %d RX), its whole retained state after the server connects:\n", kTx + kRx, kTx,
                kRx);
    const std::string mqtt = "mqttUrl = mqtt://127.0.0.1:" + std::to_string(kBrokerPort) + "\nsite = " + kSite + "\n";
    SiteConnect(siteDir, argsFor(WriteConfig(siteDir, kApiPort + 1, "on.conf", mqtt)), true);
    SiteConnect(siteDir, argsFor(WriteConfig(siteDir, kApiPort + 1, "off.conf", mqtt + "haDiscovery = off\n")), false);
    Stop(sim);
}

}  // namespace

int main(int argc, char** argv) {
    if (!testsupport::InPrivateNetns()) {
        std::fprintf(stderr,
                     "refusing to open device ports outside a private network namespace:\n"
                     "  unshare -n sh -c 'ip link set lo up && mqtt_bench'\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    IptvSilenceLog();
    const fs::path bin = fs::absolute(argv[0]).parent_path();
    const fs::path dir = fs::temp_directory_path() / ("corvane-mqtt-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // Processes first: they need the device ports this process takes next.
    const std::string only = argc > 1 ? argv[1] : "";
    if (only != "route") SiteState(bin, dir);
    if (only != "state") {
        for (const bool noDelay : {false, true}) {
            const pid_t broker = StartBroker(dir, noDelay);
            RouteLatency(dir, noDelay ? "broker with set_tcp_nodelay true" : "broker as installed");
            Stop(broker);
        }
    }
    fs::remove_all(dir);
    return 0;
}
