// schedule: the scheduled preset recalls, which live in corvane-server; the words go through its
// local socket as its `schedule` command takes them.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/local_socket_path.h"
#include "command.h"
#include "json_output.h"
#include "protocol/text_escape.h"
#include "server_link.h"

namespace {

using Json = nlohmann::ordered_json;

// As the line protocol takes a word: plain, or quoted with its escapes.
std::string LineWordOf(const std::string& word) {
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return c > ' ' && c < 0x7F && c != '"' && c != '\\';
    });
    return plain ? word : QuotedLineText(word);
}

std::string Text(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? TerminalText(it->get<std::string>()) : std::string();
}

bool Flag(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

const nlohmann::json& List(const nlohmann::json& answer, const char* key) {
    static const nlohmann::json empty = nlohmann::json::array();
    const auto it = answer.find(key);
    return it != answer.end() && it->is_array() ? *it : empty;
}

class ScheduleCommand final : public Command {
public:
    void attach(CLI::App& root) override {
        app_ = root.add_subcommand("schedule",
                                   "Scheduled preset recalls, kept and run by corvane-server (through its local "
                                   "socket)");
        // Everything after `schedule` is its words, as they are: a sun offset starts with a minus.
        app_->prefix_command();
        app_->footer(
            "Words: list | next | add NAME WHEN... preset PRESET | delete NAME | enable NAME | disable NAME\n"
            "WHEN: a cron expression, at YYYY-MM-DDTHH:MM, or sunrise|sunset [+-OFFSET] [earliest HH:MM] [latest "
            "HH:MM], in the server's scheduleZone. The global options (--json) go before schedule.\n\n"
            "Examples:\n"
            "  corvane schedule add weekdays 30 8 '*' '*' mon-fri preset morning\n"
            "  corvane schedule add lights sunset -30min preset evening\n"
            "  corvane schedule next");
    }

    int run(CliContext& context) override {
        words_ = app_->remaining();
        if (words_.empty()) throw UsageError("schedule: list, next, add, delete, enable or disable is required");
        const std::string& sub = words_.front();
        const bool known =
            sub == "list" || sub == "next" || sub == "add" || sub == "delete" || sub == "enable" || sub == "disable";
        if (!known) throw UsageError("schedule: \"" + sub + "\" is not list, next, add, delete, enable or disable");
        const std::unique_ptr<ServerLink> link = ServerLink::Open(ClientLocalSocketPaths(context.settings()));
        if (!link)
            throw CommandFailure(
                "schedules live in corvane-server, and no server answers on this PC's local socket: start it "
                "(systemctl start corvane-server) and try again");
        std::string line = "schedule";
        for (const std::string& w : words_) line += " " + LineWordOf(w);
        const nlohmann::json answer = link->request(line);
        if (!Flag(answer, "ok")) {
            const std::string why = ServerErrorText(answer);
            if (ServerErrorCode(answer) == 400) throw UsageError(why);
            throw CommandFailure(why);
        }
        if (context.json) {
            Json result = Json::object();
            for (const char* key : {"schedules", "next", "zone"})
                if (answer.contains(key)) result[key] = answer[key];
            context.out << JsonText(result) << "\n";
            return kExitOk;
        }
        if (sub == "list") {
            for (const nlohmann::json& e : List(answer, "schedules"))
                context.out << Text(e, "name") << "  " << (Flag(e, "enabled") ? "on " : "off") << "  "
                            << Text(e, "when") << "  preset " << Text(e, "preset")
                            << "  last: " << Text(e, "lastOutcome") << "\n";
        } else if (sub == "next") {
            context.out << "zone " << Text(answer, "zone") << "\n";
            for (const nlohmann::json& e : List(answer, "next")) {
                const std::string local = Text(e, "local");
                context.out << Text(e, "name") << "  "
                            << (!local.empty()       ? local + "  " + Text(e, "utc")
                                : Flag(e, "enabled") ? "none"
                                                     : "off")
                            << "\n";
            }
        } else if (sub == "add") {
            context.out << "added " << TerminalText(words_.size() > 1 ? words_[1] : "") << "; next run "
                        << Text(answer, "next") << "\n";
        } else {
            context.out << sub << "d " << TerminalText(words_.size() > 1 ? words_[1] : "") << "\n";
        }
        return kExitOk;
    }

private:
    std::vector<std::string> words_;
};

}  // namespace

std::unique_ptr<Command> MakeScheduleCommand() { return std::make_unique<ScheduleCommand>(); }
