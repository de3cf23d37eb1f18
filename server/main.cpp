// corvane-server: the control server for control systems (a Telnet-style line protocol).
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include "net_asio.h"

#include "base/local_socket_path.h"
#include "base/services.h"
#include "control_server.h"
#include "credential_commands.h"
#include "device_service.h"
#include "jobs/option_parse.h"
#include "jobs/program_start.h"
#include "mqtt_bridge.h"
#include "router_listener.h"
#include "schedule_runner.h"
#include "server_log.h"
#include "web_listener.h"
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
    "$RUNTIME_DIRECTORY/server.sock, else $XDG_RUNTIME_DIR/corvane/server.sock), open to this user and root.\n"
    "With routerListen (on: 127.0.0.1:9990) it also speaks the video routers' text protocol\n"
    "(docs/router-protocol.md); beyond loopback only with routerAllowAnonymous = yes, as it has no login.\n"
    "It serves the web panel and its JSON API on webListen (default 127.0.0.1:6180, off: none;\n"
    "docs/web-api.md); beyond loopback only with webTlsCert and webTlsKey, or webAllowPlain = yes.\n"
    "Its users and tokens: corvane-server user add NAME --role viewer|operator|admin, token add NAME --role R.";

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

// The one guard for a listener other machines can reach.
bool ReachableFromOtherMachines(const asio::ip::tcp::endpoint& endpoint) { return !endpoint.address().is_loopback(); }

// routerListen: off, on (loopback), ADDRESS or ADDRESS:PORT; nullopt when off.
std::optional<asio::ip::tcp::endpoint> RouterEndpoint(const Settings& settings) {
    const std::string& text = settings.routerListen;
    if (text == "off") return std::nullopt;
    asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), kRouterDefaultPort);
    asio::error_code ec;
    const auto address = asio::ip::make_address(text, ec);
    if (!ec)
        endpoint.address(address);
    else if (text != "on" && !ParseListen(text, endpoint))
        throw CommandFailure("configuration: routerListen must be off, on, ADDRESS or ADDRESS:PORT (it is \"" + text +
                             "\")");
    if (ReachableFromOtherMachines(endpoint) && !settings.routerAllowAnonymous)
        throw CommandFailure("configuration: routerListen " + text +
                             " is reachable from other machines and the router protocol has no login: set "
                             "routerAllowAnonymous = yes if that is intended");
    return endpoint;
}

// user add|list|remove|passwd, token add|list|remove.
void AddCredentialCommands(CLI::App& app, CredentialCommand& c) {
    struct Verb {
        const char* what;
        const char* action;
        const char* help;
    };
    static const Verb verbs[] = {
        {"user", "add", "add a web panel user (the password is asked twice, or read as one line from a pipe)"},
        {"user", "list", "list the users and their roles"},
        {"user", "remove", "remove a user"},
        {"user", "passwd", "set a user's password"},
        {"token", "add", "add a token for programs (Authorization: Bearer); printed once"},
        {"token", "list", "list the tokens and their roles"},
        {"token", "remove", "remove a token"},
    };
    CLI::App* user = app.add_subcommand("user", "the web panel's users (in the inventory)");
    CLI::App* token = app.add_subcommand("token", "the web API's tokens for programs (in the inventory)");
    for (CLI::App* group : {user, token}) group->require_subcommand(1)->fallthrough();
    for (const Verb& v : verbs) {
        CLI::App* sub = (std::string_view(v.what) == "user" ? user : token)->add_subcommand(v.action, v.help);
        sub->fallthrough();
        sub->callback([&c, v] {
            c.what = v.what;
            c.action = v.action;
        });
        if (std::string_view(v.action) != "list") sub->add_option("NAME", c.name, "its name")->required();
        if (std::string_view(v.action) == "add")
            sub->add_option("--role", c.role, "viewer, operator or admin")
                ->required()
                ->check(CLI::IsMember({"viewer", "operator", "admin"}));
    }
}

// webListen: ADDRESS:PORT or off; beyond loopback only with TLS or webAllowPlain. nullopt when off.
std::optional<WebOptions> WebOptionsOf(const Settings& settings) {
    if (settings.webListen == "off") return std::nullopt;
    WebOptions web;
    if (!ParseListen(settings.webListen, web.listen))
        throw CommandFailure("configuration: webListen must be ADDRESS:PORT or off (it is \"" + settings.webListen +
                             "\")");
    if (settings.webTlsCert.empty() != settings.webTlsKey.empty())
        throw CommandFailure("configuration: webTlsCert and webTlsKey go together");
    if (ReachableFromOtherMachines(web.listen) && settings.webTlsCert.empty() && !settings.webAllowPlain)
        throw CommandFailure("configuration: webListen " + settings.webListen +
                             " is reachable from other machines: set webTlsCert and webTlsKey, or webAllowPlain = yes");
    web.tlsCert = settings.webTlsCert;
    web.tlsKey = settings.webTlsKey;
    web.anonymous = ParseAccessRole(settings.webAnonymous);
    web.root = settings.webRoot.empty() ? CORVANE_WEB_ROOT : settings.webRoot;
    web.inventoryPath = settings.inventoryPath;
    return web;
}

// A failure the program reports and exits on, whichever part of it ran.
template <class Run>
int ExitStatusOf(Run&& run) {
    try {
        return run();
    } catch (const CommandFailure& e) {
        std::cerr << "corvane-server: " << e.what() << "\n";
        return kExitFailure;
    } catch (const InventoryError& e) {
        std::cerr << "corvane-server: inventory: " << e.what() << "\n";
        return kExitFailure;
    } catch (const UsageError& e) {
        std::cerr << "corvane-server: " << e.what() << "\n";
        return kExitUsage;
    }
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
                   "haDiscovery, scheduleZone, latitude, longitude, scheduleGrace, routerListen, routerAllowAnonymous, "
                   "webListen, webTlsCert, webTlsKey, webAllowPlain, webAnonymous, webRoot")
        ->type_name("FILE");
    app.add_option("--local-ip", localIp,
                   "use this local address instead of the configuration's localIp or choosing an adapter")
        ->type_name("A.B.C.D");
    app.add_option("--mask", mask, "subnet mask for --local-ip (default 255.255.255.0)")->type_name("A.B.C.D");
    std::string scheduleZone;
    std::optional<double> latitude, longitude;
    std::optional<int> scheduleGrace;
    app.add_option("--schedule-zone", scheduleZone, "read schedule entries in this IANA time zone (scheduleZone)")
        ->type_name("ZONE");
    app.add_option("--latitude", latitude, "the site's latitude for sunrise and sunset entries (latitude)")
        ->check(CLI::Range(-90.0, 90.0))
        ->type_name("DEGREES");
    app.add_option("--longitude", longitude, "the site's longitude, east positive (longitude)")
        ->check(CLI::Range(-180.0, 180.0))
        ->type_name("DEGREES");
    app.add_option("--schedule-grace", scheduleGrace,
                   "minutes a scheduled run may be late and still run (scheduleGrace; default 10)")
        ->check(CLI::Range(0, 1440))
        ->type_name("MINUTES");
    app.add_flag("-v,--verbose", context.verbose, "show the library's diagnostic lines on standard error");
    // Session timings, shortened by the tests; not for sites.
    int loginTimeoutMs = 10000, stallTimeoutMs = 30000, wrongTokenDelayMs = 1000;
    app.add_option("--login-timeout-ms", loginTimeoutMs)->check(CLI::Range(1, 3600000))->group("");
    app.add_option("--stall-timeout-ms", stallTimeoutMs)->check(CLI::Range(1, 3600000))->group("");
    app.add_option("--wrong-token-delay-ms", wrongTokenDelayMs)->check(CLI::Range(0, 60000))->group("");
    int webReadTimeoutMs = 30000;
    app.add_option("--web-read-timeout-ms", webReadTimeoutMs)->check(CLI::Range(1, 3600000))->group("");
    // Moves the schedules' clock, so a test sees an entry due in seconds.
    long scheduleClockOffsetS = 0;
    app.add_option("--schedule-clock-offset-s", scheduleClockOffsetS)->group("");
    CredentialCommand credential;
    AddCredentialCommands(app, credential);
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

    if (!credential.action.empty())
        return ExitStatusOf(
            [&] { return RunCredentialCommand(credential, context.settings().inventoryPath, std::cin, std::cout); });

    return ExitStatusOf([&]() -> int {
        Settings settings = context.settings();
        if (!scheduleZone.empty()) settings.scheduleZone = scheduleZone;
        if (latitude.has_value() != longitude.has_value()) throw UsageError("--latitude and --longitude go together");
        if (latitude) settings.latitude = latitude, settings.longitude = longitude;
        if (scheduleGrace) settings.scheduleGraceMinutes = *scheduleGrace;
        std::string scheduleProblem;
        std::optional<ScheduleSetup> schedules = ScheduleSetupOf(settings, &scheduleProblem);
        if (!schedules) throw CommandFailure("configuration: " + scheduleProblem);
        schedules->clock = [offset = std::chrono::seconds(scheduleClockOffsetS)] {
            return ScheduleSystemNow() + offset;
        };
        ServerOptions options;
        if (!ParseListen(settings.apiListen, options.listen))
            throw CommandFailure("configuration: apiListen must be ADDRESS:PORT (it is \"" + settings.apiListen +
                                 "\")");
        if (ReachableFromOtherMachines(options.listen) && settings.apiToken.empty())
            throw CommandFailure("configuration: apiListen " + settings.apiListen +
                                 " is reachable from other machines: set apiToken");
        const std::optional<asio::ip::tcp::endpoint> routerEndpoint = RouterEndpoint(settings);
        std::optional<WebOptions> web = WebOptionsOf(settings);
        if (web) {
            web->login.delayStep = std::chrono::milliseconds(wrongTokenDelayMs);
            web->login.secret = "password";
            web->readTimeout = std::chrono::milliseconds(webReadTimeoutMs);
        }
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
        std::atomic<RouterListener*> router = nullptr;
        DeviceService service(settings, [&server, &broker, &router](const Notice& n) {
            if (ControlServer* s = server) s->publish(n);
            if (MqttBridge* b = broker) b->notice(n);
            if (RouterListener* r = router) r->changed();
        });
        service.setSchedules(*schedules);
        Worker worker;
        ScheduleRunner runner(io, worker, service, schedules->clock);
        service.onSchedulesChanged([&runner] { runner.recheck(); });
        service.onScanned([&broker, &runner] {
            if (MqttBridge* b = broker) b->reconcile();
            runner.scanned();
        });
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
        runner.start();
        std::unique_ptr<RouterListener> routerListener;
        if (routerEndpoint) {
            routerListener = std::make_unique<RouterListener>(io, *routerEndpoint, worker, service);
            if (!routerListener->start(&error)) throw CommandFailure(error);
            router = routerListener.get();
        }

        std::unique_ptr<WebListener> webListener;
        if (web) {
            webListener = std::make_unique<WebListener>(io, *web, control);
            if (!webListener->start(&error)) throw CommandFailure(error);
        }

        signals.async_wait([&](asio::error_code ec, int signal) {
            if (ec) return;
            ServerLog(std::string("stopping (") + (signal == SIGTERM ? "SIGTERM" : "SIGINT") + ")");
            runner.stop();
            // Sessions are told first; the loop ends once they are closed.
            if (routerListener) routerListener->stop();
            if (webListener) webListener->stop();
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
    });
}
