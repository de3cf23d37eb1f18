#include "web_api.h"

#include <charconv>

#include "command_table.h"
#include "control_server.h"
#include "inventory_time.h"
#include "protocol/text_fields.h"
#include "query_reader.h"

namespace {

using Done = std::function<void(const WebReply&)>;

// The answer's data as the reply, or its error.
WebReply ReplyOf(const Answer& a) {
    if (a.error) return WebReply::Error(HttpStatusOf(a.error), a.message);
    WebReply r;
    r.body = a.data;
    return r;
}

std::function<void(const Answer&)> Plain(Done done) {
    return [done = std::move(done)](const Answer& a) { done(ReplyOf(a)); };
}

std::vector<std::string> Segments(std::string_view path) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < path.size()) {
        const size_t slash = std::min(path.find('/', start), path.size());
        out.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

// A body's member as text; nullopt when missing or not a string.
std::optional<std::string> TextField(const Json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A setting's value as `config set` reads it.
std::optional<std::string> SettingText(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "on" : "off";
    if (value.is_number_integer()) return value.dump();
    return std::nullopt;
}

Json DeviceOfStatus(const Json& d, const std::unordered_map<std::string, std::string>& sources,
                    const std::unordered_map<std::string, std::string>& lockOwners) {
    const std::string ref = d.value("ref", "");
    const auto colon = ref.find(':');
    int number = 0;
    if (colon != std::string::npos) std::from_chars(ref.data() + colon + 1, ref.data() + ref.size(), number);
    Json out = {{"ref", ref},
                {"kind", d.value("kind", "")},
                {"number", number},
                {"name", d.value("name", "")},
                {"mac", d.value("mac", "")},
                {"ip", d.value("ip", "")},
                {"online", d.value("online", false)},
                {"lastSeen", UtcText(d.value("lastSeen", TimeMs{0}))},
                {"firmware", d.value("firmware", "")},
                {"group", d.value("groupId", 0)}};
    if (out["kind"] == "rx") {
        const auto source = sources.find(ref);
        out["source"] = source == sources.end() ? Json(nullptr) : Json(source->second);
        out["locked"] = lockOwners.contains(ref);
    }
    return out;
}

}  // namespace

WebReply WebReply::Error(int status, std::string message) {
    WebReply r;
    r.status = status;
    r.body = {{"error", {{"code", status}, {"message", std::move(message)}}}};
    return r;
}

int HttpStatusOf(int answerError) {
    switch (answerError) {
        case kErrBadCommand:
        case kErrLoginRequired:
        case kErrWrongToken:
        case kErrNotFound:
        case kErrAmbiguous:
        case kErrLineTooLong:
        case kErrLocked:
        case kErrDevice:
        case kErrBusy: return answerError;
        default: return 500;
    }
}

std::optional<std::string> PercentDecoded(std::string_view text) {
    std::string out;
    for (size_t k = 0; k < text.size(); ++k) {
        if (text[k] != '%') {
            out += text[k];
            continue;
        }
        unsigned value = 0;
        if (k + 2 >= text.size()) return std::nullopt;
        const auto [end, ec] = std::from_chars(text.data() + k + 1, text.data() + k + 3, value, 16);
        if (ec != std::errc() || end != text.data() + k + 3 || value == 0) return std::nullopt;
        out += static_cast<char>(value);
        k += 2;
    }
    return out;
}

void WebApi::run(const WebCaller& caller, uint64_t queue, std::vector<std::string> words,
                 std::function<void(const Answer&)> answered, const Done& refused) {
    const ServerCommand* command = FindServerCommand(words);
    if (!command || !command->handler) return refused(WebReply::Error(404, "no such command"));
    if (!RoleAllows(caller.role, command->role))
        return refused(WebReply::Error(403, "the role " + std::string(AccessRoleName(caller.role)) + " may not run " +
                                                std::string(command->name)));
    if (!server_.run(queue, std::move(words), caller.lockOwner(), std::move(answered)))
        refused(WebReply::Error(503, "server busy; try again"));
}

void WebApi::state(const WebCaller& caller, uint64_t queue, Done done) {
    run(
        caller, queue, {"status"},
        [this, caller, queue, done](const Answer& status) {
            if (status.error) return done(ReplyOf(status));
            run(
                caller, queue, {"lock", "list"},
                [caller, status, done](const Answer& locks) {
                    if (locks.error) return done(ReplyOf(locks));
                    std::unordered_map<std::string, std::string> sources, owners;
                    for (const Json& r : status.data["routes"]) {
                        const std::string tx = r.value("tx", "none");
                        if (tx != "none") sources[r.value("rx", "")] = tx;
                    }
                    WebReply reply;
                    Json& s = reply.body;
                    s["seq"] = status.data["seq"];
                    s["role"] = AccessRoleName(caller.role);
                    s["user"] = caller.user.empty() ? Json(nullptr) : Json(caller.user);
                    s["locks"] = Json::array();
                    for (const Json& l : locks.data["locks"]) {
                        owners[l.value("ref", "")] = l.value("owner", "");
                        s["locks"].push_back({{"rx", l.value("ref", "")}, {"owner", l.value("owner", "")}});
                    }
                    s["devices"] = Json::array();
                    for (const Json& d : status.data["devices"])
                        s["devices"].push_back(DeviceOfStatus(d, sources, owners));
                    s["presets"] = status.data["presets"];
                    done(reply);
                },
                done);
        },
        done);
}

void WebApi::handle(const WebCaller& caller, const WebRequest& request, uint64_t queue, Done done) {
    const std::vector<std::string> raw = Segments(request.path.substr(std::string_view("/api/v1/").size()));
    std::vector<std::string> at;
    for (const std::string& s : raw) {
        auto decoded = PercentDecoded(s);
        if (!decoded) return done(WebReply::Error(400, "bad percent escape in the path"));
        at.push_back(std::move(*decoded));
    }
    Json body = Json::object();
    if (!request.body.empty()) {
        body = Json::parse(request.body, nullptr, false);
        if (body.is_discarded() || !body.is_object())
            return done(WebReply::Error(400, "the body must be a JSON object"));
    }
    const std::string& m = request.method;
    const auto is = [&](std::string_view method, std::initializer_list<std::string_view> path) {
        if (m != method || at.size() != path.size()) return false;
        size_t k = 0;
        for (std::string_view p : path) {
            if (p != "*" && at[k] != p) return false;
            ++k;
        }
        return true;
    };
    if (is("GET", {"state"})) return state(caller, queue, done);
    if (is("GET", {"events"})) return events(caller, request.query, done);
    if (is("POST", {"routes"})) return routes(caller, body, queue, done);
    if (is("GET", {"presets"})) return run(caller, queue, {"preset", "list"}, Plain(done), done);
    if (is("POST", {"presets"})) {
        const auto name = TextField(body, "name");
        if (!name) return done(WebReply::Error(400, "name: a text is required"));
        return run(caller, queue, {"preset", "save", *name}, Plain(done), done);
    }
    if (is("POST", {"presets", "*", "recall"}))
        return run(caller, queue, {"preset", "recall", at[1]}, Plain(done), done);
    if (is("DELETE", {"presets", "*"})) return run(caller, queue, {"preset", "delete", at[1]}, Plain(done), done);
    if (is("GET", {"presets", "*"})) return run(caller, queue, {"preset", "show", at[1]}, Plain(done), done);
    if (is("POST", {"locks"})) {
        const auto rx = TextField(body, "rx");
        if (!rx) return done(WebReply::Error(400, "rx: a receiver reference is required"));
        return run(caller, queue, {"lock", "set", *rx}, Plain(done), done);
    }
    if (is("DELETE", {"locks", "*"})) return run(caller, queue, {"lock", "clear", at[1]}, Plain(done), done);
    if (at.size() == 3 && at[0] == "devices") return device(caller, request, at[1], at[2], body, queue, done);
    if (is("GET", {"devices"})) return run(caller, queue, {"device", "list"}, Plain(done), done);
    done(WebReply::Error(404, "no such API call: " + m + " " + request.path));
}

void WebApi::routes(const WebCaller& caller, const Json& body, uint64_t queue, Done done) {
    // Each {"tx":..,"rx":[..]}; one of them is `matrix set`, several a salvo.
    const Json* list = nullptr;
    Json single;
    if (body.contains("routes")) {
        list = &body["routes"];
        if (!list->is_array() || list->empty())
            return done(WebReply::Error(400, "routes: a list of {tx, rx} is required"));
    } else {
        single = Json::array({body});
        list = &single;
    }
    std::vector<std::string> order;  // the receivers as asked
    std::vector<std::string> items;
    for (const Json& r : *list) {
        const auto tx = r.is_object() ? TextField(r, "tx") : std::nullopt;
        if (!tx || tx->empty()) return done(WebReply::Error(400, "tx: a transmitter reference is required"));
        const auto rx = r.find("rx");
        if (rx == r.end() || !rx->is_array() || rx->empty())
            return done(WebReply::Error(400, "rx: a list of receiver references is required"));
        std::string item = *tx + "=";
        for (const Json& one : *rx) {
            if (!one.is_string() || one.get<std::string>().empty() ||
                one.get<std::string>().find_first_of(",= ") != std::string::npos)
                return done(WebReply::Error(400, "rx: each must be a receiver reference"));
            order.push_back(one.get<std::string>());
            item += (item.back() == '=' ? "" : ",") + one.get<std::string>();
        }
        items.push_back(std::move(item));
    }
    std::vector<std::string> words;
    if (items.size() == 1) {
        words = {"matrix", "set", items[0].substr(0, items[0].find('='))};
        for (const Json& one : (*list)[0]["rx"]) words.push_back(one.get<std::string>());
    } else {
        if (std::any_of(items.begin(), items.end(),
                        [](const std::string& i) { return i.find(' ') != std::string::npos; }))
            return done(WebReply::Error(400, "tx: a reference without blanks is required"));
        words = {"matrix", "salvo"};
        for (std::string& i : items) words.push_back(std::move(i));
    }
    run(
        caller, queue, std::move(words),
        [order, done](const Answer& a) {
            // A failure of the whole (a transmitter not found, bad usage) is the call's error.
            if (a.error && !a.data.contains("failed")) return done(ReplyOf(a));
            std::unordered_map<std::string, Json> failed;
            for (const Json& f : a.data.value("failed", Json::array())) failed[f.value("rx", "")] = f["error"];
            const bool nothingSent = a.data.value("nothingSent", false);
            WebReply reply;
            reply.body["results"] = Json::array();
            for (const std::string& rx : order) {
                Json result = {{"rx", rx}, {"ok", true}};
                if (const auto f = failed.find(rx); f != failed.end())
                    result = {{"rx", rx}, {"ok", false}, {"error", f->second}};
                else if (nothingSent)
                    result = {{"rx", rx},
                              {"ok", false},
                              {"error", {{"code", 409}, {"message", "not sent: another receiver was refused"}}}};
                reply.body["results"].push_back(std::move(result));
            }
            done(reply);
        },
        done);
}

void WebApi::events(const WebCaller& caller, const std::string& query, Done done) {
    const ServerCommand* command = FindServerCommand({"notify", "since"});
    if (command && !RoleAllows(caller.role, command->role)) return done(WebReply::Error(403, "not allowed"));
    std::optional<long> since;
    if (query.starts_with("since=")) since = ParseDecimal(query.substr(6), 0, LONG_MAX);
    if (!since) return done(WebReply::Error(400, "since: the seq of the state or of an event is required"));
    asio::io_context& io = server_.io();
    const bool queued = server_.reader().postReplay(*since, [&io, done](const Replay& replay) {
        asio::post(io, [replay, done] {
            if (!replay.failed.empty()) return done(WebReply::Error(500, replay.failed));
            if (replay.tooMany)
                return done(WebReply::Error(
                    409, "more than " + std::to_string(kReplayLimit) + " events to replay: read the state again"));
            WebReply reply;
            reply.body["seq"] = replay.seq;
            reply.body["events"] = Json::array();
            for (const Notice& n : replay.notices) {
                Json e = {{"seq", n.seq}};
                e.update(n.data);
                reply.body["events"].push_back(std::move(e));
            }
            done(reply);
        });
    });
    if (!queued) done(WebReply::Error(503, "server busy; try again"));
}

void WebApi::device(const WebCaller& caller, const WebRequest& request, const std::string& ref, const std::string& what,
                    const Json& body, uint64_t queue, Done done) {
    const std::string& m = request.method;
    if (what == "settings" && m == "GET") return run(caller, queue, {"config", "get", ref}, Plain(done), done);
    if (what == "settings" && m == "PUT") {
        const auto settings = body.find("settings");
        if (settings == body.end() || !settings->is_object() || settings->empty())
            return done(WebReply::Error(400, "settings: an object of KEY: VALUE is required"));
        std::vector<std::string> words{"config", "set", ref};
        for (const auto& [key, value] : settings->items()) {
            const auto text = SettingText(value);
            if (key.empty() || key.find_first_of("= ") != std::string::npos || !text)
                return done(
                    WebReply::Error(400, "settings." + key + ": a text, a whole number or true/false is required"));
            words.push_back(key + "=" + *text);
        }
        const auto force = body.find("force");
        if (force != body.end() && !force->is_boolean()) return done(WebReply::Error(400, "force: true or false"));
        if (force != body.end() && force->get<bool>()) words.emplace_back("force");
        return run(caller, queue, std::move(words), Plain(done), done);
    }
    if (what == "name" && m == "POST") {
        const auto name = TextField(body, "name");
        if (!name) return done(WebReply::Error(400, "name: a text is required"));
        return run(caller, queue, {"name", "set", ref, *name}, Plain(done), done);
    }
    if (what == "reboot" && m == "POST") return run(caller, queue, {"reboot", ref}, Plain(done), done);
    if (what == "factory-reset" && m == "POST") {
        const auto confirm = TextField(body, "confirm");
        if (!confirm || confirm->empty()) return done(WebReply::Error(400, "confirm: the device's name is required"));
        return run(caller, queue, {"factory", "reset", ref, *confirm}, Plain(done), done);
    }
    done(WebReply::Error(404, "no such API call: " + m + " " + request.path));
}
