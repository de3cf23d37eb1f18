#include "through_server.h"

#include <algorithm>
#include <iomanip>
#include <optional>

#include "base/local_socket_path.h"
#include "jobs/direct_target.h"
#include "jobs/option_parse.h"
#include "jobs/routing_update.h"
#include "json_output.h"
#include "protocol/text_escape.h"
#include "server_link.h"
#include "set_output.h"

namespace {

using Json = nlohmann::ordered_json;

// The server's answers are read field by field: a field of another type counts as absent.
std::string TextField(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

long NumberField(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<long>() : 0;
}

bool FlagField(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

const CLI::Option* Given(const CLI::App& app, const std::string& name) {
    const CLI::Option* option = app.get_option_no_throw(name);
    return option && option->count() > 0 ? option : nullptr;
}

std::string OptionText(const CLI::App& app, const std::string& name, const std::string& fallback = {}) {
    const CLI::Option* option = Given(app, name);
    return option && !option->results().empty() ? option->results().front() : fallback;
}

// The server's refusal of a bad value is a usage error here too; anything else a failure.
nlohmann::json Ask(ServerLink& link, const std::string& command) {
    nlohmann::json answer = link.request(command);
    if (FlagField(answer, "ok")) return answer;
    if (ServerErrorCode(answer) == 400) throw UsageError(ServerErrorText(answer));
    throw CommandFailure(ServerErrorText(answer));
}

class ThroughServer {
public:
    ThroughServer(CliContext& context, ServerLink& link) : context_(context), link_(link) {}

    [[noreturn]] void noEquivalent(const std::string& what) const {
        throw CommandFailure("`corvane " + what + "` cannot run while corvane-server holds the device ports (it " +
                             "answers on " + link_.path() + ") and the server has no such command: stop the service " +
                             "(systemctl stop corvane-server), run the command, then start the service again");
    }

    int scan(const CLI::App& app) {
        Ask(link_, "scan");
        const std::string kind = OptionText(app, "--kind", "all");
        std::vector<nlohmann::json> tx, rx;
        for (const nlohmann::json& d : devices("device list online")) {
            const std::string k = TextField(d, "kind");
            if (k == "tx" && kind != "rx") tx.push_back(d);
            if (k == "rx" && kind != "tx") rx.push_back(d);
        }
        // The order of the device tables: TX by group id, RX by device id.
        const auto by = [](const char* key) {
            return [key](const nlohmann::json& a, const nlohmann::json& b) {
                return NumberField(a, key) < NumberField(b, key);
            };
        };
        std::stable_sort(tx.begin(), tx.end(), by("groupId"));
        std::stable_sort(rx.begin(), rx.end(), by("deviceId"));
        if (context_.json) {
            Json result{{"tx", Json::array()}, {"rx", Json::array()}};
            for (const auto& d : tx) result["tx"].push_back(entryJson(d));
            for (const auto& d : rx) result["rx"].push_back(entryJson(d));
            context_.out << JsonText(result) << "\n";
        } else {
            printTable("TX devices", "TX ID", "ID", tx);
            printTable("RX devices", "TX CONNECTED", "RX ID", rx);
        }
        return kExitOk;
    }

    int set(const CLI::App& app) {
        if (Given(app, "--device-id")) noEquivalent("set --device-id");
        const Mac mac = ParseMac(OptionText(app, "MAC"));
        const std::string ref = MacText(mac.data());
        RoutingCommand c;
        c.isTx = OptionText(app, "--kind", "rx") == "tx";
        c.mac = mac;
        std::vector<std::pair<RoutingCommand, std::string>> commands;
        if (Given(app, "--name")) {
            c.field = RoutingField::Name;
            // Cut as the CLI cuts it when it sends the name itself (the note was given then).
            c.name = NameFieldFromText(OptionText(app, "--name"));
            commands.emplace_back(c, "name set " + ref + " " + QuotedLineText(NameFieldText(c.name.data(), 32)));
        }
        if (Given(app, "--group")) {
            c.field = RoutingField::GroupId;
            c.value = static_cast<uint16_t>(ParseNumber(OptionText(app, "--group"), 0, 65535, "--group"));
            commands.emplace_back(c, "config set " + ref + " group=" + std::to_string(c.value));
        }
        SetOutput output(context_);
        for (const auto& [command, line] : commands) {
            const nlohmann::json answer = link_.request(line);
            output.add(command, FlagField(answer, "ok"), TerminalText(ServerErrorText(answer)));
        }
        return output.finish(ref);
    }

    int direct(const CLI::App& app, DirectFamily family) {
        const std::string name = family == DirectFamily::Tx ? "tx" : "rx";
        const auto sub = [&app](const char* s) { return app.get_subcommand(s)->parsed(); };
        if (sub("factory-reset") || sub("status"))
            noEquivalent(name + " IP " + (sub("status") ? "status" : "factory-reset"));
        const std::string ip = Ipv4Text(ParseIpv4(OptionText(app, "IP"), "IP").data());
        const std::string where = name + " " + ip;
        const std::string ref = deviceAt(ip, family, where);
        if (sub("reboot")) {
            const nlohmann::json answer = link_.request("reboot " + ref);
            if (!FlagField(answer, "ok")) throw CommandFailure("reboot failed: " + ServerErrorText(answer));
            if (context_.json)
                context_.out << JsonText(Json{{"ok", true}}) << "\n";
            else
                context_.out << "rebooting " << where << "\n";
            return kExitOk;
        }
        if (sub("show")) return show(ref, where);
        std::string line = "config set " + ref;
        for (const std::string& assignment : app.get_subcommand("set")->get_option("KEY=VALUE")->results())
            line += " " + QuotedLineText(assignment);
        const nlohmann::json answer = link_.request(line);
        if (!FlagField(answer, "ok")) {
            if (ServerErrorCode(answer) == 400) throw UsageError("set: " + ServerErrorText(answer));
            if (context_.json)
                context_.out << JsonText(Json{{"changed", nullptr}, {"failed", Json::array({ServerErrorText(answer)})}})
                             << "\n";
            else
                context_.out << "FAILED  " << TerminalText(ServerErrorText(answer)) << "\n";
            context_.err << "corvane: " << TerminalText(ServerErrorText(answer)) << "\n";
            return kExitFailure;
        }
        const long changed = NumberField(answer, "changed");
        if (context_.json)
            context_.out << JsonText(Json{{"changed", changed}, {"failed", Json::array()}}) << "\n";
        else if (changed == 0)
            context_.out << "nothing to change\n";
        else
            context_.out << "ok      " << changed << (changed == 1 ? " setting" : " settings") << " changed\n";
        return kExitOk;
    }

private:
    std::vector<nlohmann::json> devices(const std::string& command) {
        const nlohmann::json answer = Ask(link_, command);
        std::vector<nlohmann::json> list;
        const auto it = answer.find("devices");
        if (it == answer.end() || !it->is_array()) return list;
        for (const auto& d : *it)
            if (d.is_object()) list.push_back(d);
        return list;
    }

    // The device the server knows at ip, by its MAC: of several, the online one. Nothing goes to a
    // device of the other kind.
    std::string deviceAt(const std::string& ip, DirectFamily family, const std::string& where) {
        std::optional<nlohmann::json> found;
        for (const nlohmann::json& d : devices("device list"))
            if (TextField(d, "ip") == ip && (!found || (FlagField(d, "online") && !FlagField(*found, "online"))))
                found = d;
        if (!found || !FlagField(*found, "online"))
            throw CommandFailure("no answer from " + where +
                                 " (corvane-server's last scan did not see it); nothing sent");
        const std::string mac = TextField(*found, "mac");
        const DirectFamily kind = TextField(*found, "kind") == "tx" ? DirectFamily::Tx : DirectFamily::Rx;
        if (kind != family)
            throw CommandFailure(ip + " is " + DirectKindWords(kind) + " (" + mac + "), not " +
                                 DirectKindWords(family) + ": use `corvane " +
                                 (kind == DirectFamily::Tx ? "tx " : "rx ") + ip + " ...`; nothing sent");
        return QuotedLineText(mac);
    }

    int show(const std::string& ref, const std::string& where) {
        const nlohmann::json answer = link_.request("config get " + ref);
        if (!FlagField(answer, "ok")) throw CommandFailure(ServerErrorText(answer));
        Json settings = Json::object();
        std::vector<std::string> unread;
        if (const auto it = answer.find("settings"); it != answer.end() && it->is_object())
            for (const auto& [key, value] : it->items()) {
                settings[key] = value;
                if (value.is_null()) unread.push_back(key);
            }
        if (context_.json) {
            settings["failed"] = FailedJson(unread);
            context_.out << JsonText(settings) << "\n";
        } else {
            PrintJsonAsLines(context_.out, settings);
        }
        if (unread.empty()) return kExitOk;
        context_.err << "corvane: " << unread.size() << " settings could not be read from " << where << "\n";
        return kExitFailure;
    }

    static Json entryJson(const nlohmann::json& d) {
        // The server keeps neither the command port nor the status bytes of a scan.
        return {{"deviceId", NumberField(d, "deviceId")},
                {"name", TextField(d, "name")},
                {"groupId", NumberField(d, "groupId")},
                {"ip", TextField(d, "ip")},
                {"mac", TextField(d, "mac")},
                {"commandPort", nullptr},
                {"statusBytes", nullptr}};
    }

    void printTable(const char* title, const char* groupCaption, const char* idCaption,
                    const std::vector<nlohmann::json>& table) {
        std::ostream& out = context_.out;
        out << title << ": " << table.size() << "\n";
        if (table.empty()) return;
        out << std::left << "  " << std::setw(7) << idCaption << std::setw(34) << "NAME" << std::setw(14)
            << groupCaption << std::setw(17) << "IP" << std::setw(14) << "MAC" << std::setw(7) << "PORT"
            << "STATUS\n";
        for (const nlohmann::json& d : table)
            out << "  " << std::setw(7) << NumberField(d, "deviceId") << std::setw(34)
                << TerminalText(TextField(d, "name")) << std::setw(14) << NumberField(d, "groupId") << std::setw(17)
                << TerminalText(TextField(d, "ip")) << std::setw(14) << TerminalText(TextField(d, "mac"))
                << std::setw(7) << "-"
                << "-\n";
    }

    CliContext& context_;
    ServerLink& link_;
};

}  // namespace

int RunThroughServer(CliContext& context, const CLI::App& chosen, const PortsHeld& held) {
    const std::unique_ptr<ServerLink> link = ServerLink::Open(ClientLocalSocketPaths(context.settings()));
    if (!link) throw held;
    if (context.verbose)
        context.err << "corvane: the device ports are held; through corvane-server on " << link->path() << "\n";
    ThroughServer server(context, *link);
    const std::string name = chosen.get_name();
    if (name == "scan") return server.scan(chosen);
    if (name == "set") return server.set(chosen);
    if (name == "tx") return server.direct(chosen, DirectFamily::Tx);
    if (name == "rx") return server.direct(chosen, DirectFamily::Rx);
    server.noEquivalent(name);
}
