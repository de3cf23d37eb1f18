// corvane-server: the control server for control systems (a Telnet-style line protocol).
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <asio.hpp>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "base/local_socket_path.h"
#include "base/services.h"
#include "control_server.h"
#include "device_service.h"
#include "jobs/option_parse.h"
#include "jobs/program_start.h"
#include "mqtt_bridge.h"
#include "server_log.h"
#include "worker.h"

namespace {

constexpr const char* kDescription =
    "corvane-server: a line protocol for control systems (touch panels, show controllers, automation).\n"
    "It owns the device ports, scans in the background every scanInterval seconds, keeps the fleet\n"
    "inventory and pushes changes to the sessions that ask for them (notify on). It listens on\n"
    "apiListen (default 127.0.0.1:6107); any other address needs apiToken and a login per session.\n"
    "Without --local-ip (or localIp in the configuration) it takes the address of the first wired\n"
    "Ethernet adapter, as the desktop application does. SIGTERM or SIGINT stops it.\n"
    "corvane on this PC sends its device commands through the local socket (localSocket; default\n"
    "$RUNTIME_DIRECTORY/server.sock, else $XDG_RUNTIME_DIR/corvane/server.sock), open to this user and root.";

constexpr const char* kFooter =
    "Exit status: 0 stopped by a signal, 1 the configuration, the device ports or the listen address\n"
    "could not be used, 2 bad usage. The protocol: docs/control-api.md; with mqttUrl, MQTT: docs/mqtt.md.\n\n"
    "Try it against the simulator (in another terminal: corvane-devsim --loopback --tx 3 --rx 5):\n"
    "  corvane-server --local-ip 127.0.0.1 --mask 255.0.0.0\n"
    "  nc -C 127.0.0.1 6107      (then: device list, matrix set tx:1 rx:2, notify on)";

// SIGTERM must end the service within 2 s; the network loop and the sessions close at once.
constexpr auto kStopWait = std::chrono::milliseconds(1500);

std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "corvane";
    return name;
}

// "ADDRESS:PORT" or "[IPv6]:PORT".
bool ParseListen(const std::string& text, asio::ip::tcp::endpoint& endpoint) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size()) return false;
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string port = text.substr(colon + 1);
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    const int number = std::stoi(port);
    asio::error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    if (ec || number < 1 || number > 65535) return false;
    endpoint = {address, static_cast<unsigned short>(number)};
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    ProgramStart context;
    std::string localIp, mask;
    CLI::App app{kDescription, "corvane-server"};
    app.footer(kFooter);
    app.add_option("--config", context.configPath,
                   "configuration file: cipherKey, cipherIv, modeStorePath, inventoryPath, localIp, mask, "
                   "apiListen, apiToken, localSocket, scanInterval, mqttUrl, mqttUser, mqttPassword, mqttCaFile, "
                   "mqttAllowAnonymous, site, "
                   "haDiscovery")
        ->type_name("FILE");
    app.add_option("--local-ip", localIp,
                   "use this local address instead of the configuration's localIp or choosing an adapter")
        ->type_name("A.B.C.D");
    app.add_option("--mask", mask, "subnet mask for --local-ip (default 255.255.255.0)")->type_name("A.B.C.D");
    app.add_flag("-v,--verbose", context.verbose, "show the library's diagnostic lines on standard error");
    // Session timings, shortened by the tests; not for sites.
    int loginTimeoutMs = 10000, stallTimeoutMs = 30000, wrongTokenDelayMs = 1000;
    app.add_option("--login-timeout-ms", loginTimeoutMs)->check(CLI::Range(1, 3600000))->group("");
    app.add_option("--stall-timeout-ms", stallTimeoutMs)->check(CLI::Range(1, 3600000))->group("");
    app.add_option("--wrong-token-delay-ms", wrongTokenDelayMs)->check(CLI::Range(0, 60000))->group("");
    CLI11_PARSE(app, argc, argv);

    if (context.verbose)
        IptvSetLogSink([](LogStream, std::string_view line) { std::cerr << line << std::flush; });
    else
        IptvSilenceLog();

    try {
        if (!mask.empty() && localIp.empty()) throw UsageError("--mask needs --local-ip");
        if (!localIp.empty()) context.localIp = ParseIpv4(localIp, "--local-ip");
        if (!mask.empty()) context.mask = ParseIpv4(mask, "--mask");
    } catch (const UsageError& e) {
        std::cerr << "corvane-server: " << e.what() << "\n";
        return kExitUsage;
    }

    try {
        const Settings& settings = context.settings();
        ServerOptions options;
        if (!ParseListen(settings.apiListen, options.listen))
            throw CommandFailure("configuration: apiListen must be ADDRESS:PORT (it is \"" + settings.apiListen +
                                 "\")");
        if (!options.listen.address().is_loopback() && settings.apiToken.empty())
            throw CommandFailure("configuration: apiListen " + settings.apiListen +
                                 " is reachable from other machines: set apiToken");
        options.token = settings.apiToken;
        options.scanIntervalSeconds = settings.scanIntervalSeconds;
        options.loginTimeout = std::chrono::milliseconds(loginTimeoutMs);
        options.stallTimeout = std::chrono::milliseconds(stallTimeoutMs);
        options.login.delayStep = std::chrono::milliseconds(wrongTokenDelayMs);
        options.localSocket = ServerLocalSocketPath(settings);
        std::optional<MqttOptions> mqtt;
        if (!settings.mqttUrl.empty()) {
            std::string why;
            mqtt = ParseMqttUrl(settings.mqttUrl, &why);
            if (!mqtt) throw CommandFailure("configuration: " + why);
            mqtt->user = settings.mqttUser;
            mqtt->password = settings.mqttPassword;
            mqtt->caFile = settings.mqttCaFile;
            mqtt->allowAnonymous = settings.mqttAllowAnonymous;
            if (const std::string why = BrokerAccessProblem(*mqtt); !why.empty())
                throw CommandFailure("configuration: " + why);
            mqtt->haDiscovery = settings.haDiscovery;
            mqtt->site = settings.site.empty() ? HostName() : settings.site;
            if (!ValidSiteName(mqtt->site))
                throw CommandFailure("configuration: site \"" + mqtt->site +
                                     "\" must be one topic level (no '/', '+' or '#'), at most 64 bytes");
        }

        DeviceSession session(context);
        // A held port ends here with the library's one line ("... in use by another program").

        asio::io_context io(1);
        // Taken before the port opens: whoever sees the port may signal at once, and asio holds the
        // signal until the wait below is posted.
        asio::signal_set signals(io, SIGTERM, SIGINT);
        std::atomic<ControlServer*> server = nullptr;
        std::atomic<MqttBridge*> broker = nullptr;
        DeviceService service(settings, [&server, &broker](const Notice& n) {
            if (ControlServer* s = server) s->publish(n);
            if (MqttBridge* b = broker) b->notice(n);
        });
        service.onScanned([&broker] {
            if (MqttBridge* b = broker) b->reconcile();
        });
        Worker worker;
        std::unique_ptr<MqttBridge> bridge;
        std::string error;
        if (mqtt) {
            bridge = std::make_unique<MqttBridge>(*mqtt, worker, service);
            if (!bridge->start(&error)) throw CommandFailure(error);
            broker = bridge.get();
        }
        ControlServer control(io, options, worker, service);
        server = &control;
        if (!control.start(&error)) throw CommandFailure(error);

        signals.async_wait([&](asio::error_code ec, int signal) {
            if (ec) return;
            ServerLog(std::string("stopping (") + (signal == SIGTERM ? "SIGTERM" : "SIGINT") + ")");
            // Sessions are told first; the loop ends once they are closed.
            control.stop([&io] { io.stop(); });
        });
        io.run();
        if (bridge) bridge->stop();
        if (!worker.stopWithin(kStopWait)) {
            // Only a device's answer was outstanding; what was done before it is recorded.
            ServerLog("stopped (a device command under way was abandoned)");
            std::fflush(stdout);
            std::_Exit(kExitOk);
        }
        ServerLog("stopped");
        return kExitOk;
    } catch (const CommandFailure& e) {
        std::cerr << "corvane-server: " << e.what() << "\n";
        return kExitFailure;
    } catch (const InventoryError& e) {
        std::cerr << "corvane-server: inventory: " << e.what() << "\n";
        return kExitFailure;
    }
}
