#include "command_table.h"

#include <type_traits>

// The handlers reach the service's commands; only this table may.
struct CommandHandlers {
    using Words = std::vector<std::string>;
    // A command answered in one step.
    template <auto Method>
    static CommandStep Once(DeviceService& s, const Words& w) {
        return [&s, w](const std::stop_token& stop) -> std::optional<Answer> {
            if constexpr (std::is_invocable_v<decltype(Method), DeviceService&, const Words&, const std::stop_token&>)
                return (s.*Method)(w, stop);
            else
                return (s.*Method)(w);
        };
    }
    static CommandStep DeviceList(DeviceService& s, const Words& w) { return Once<&DeviceService::deviceList>(s, w); }
    static CommandStep DeviceGet(DeviceService& s, const Words& w) { return Once<&DeviceService::deviceGet>(s, w); }
    static CommandStep MatrixGet(DeviceService& s, const Words& w) { return Once<&DeviceService::matrixGet>(s, w); }
    static CommandStep Preset(DeviceService& s, const Words& w) { return Once<&DeviceService::preset>(s, w); }
    static CommandStep NameSet(DeviceService& s, const Words& w) { return Once<&DeviceService::nameSet>(s, w); }
    static CommandStep Lock(DeviceService& s, const Words& w) { return Once<&DeviceService::lock>(s, w); }
    static CommandStep Reboot(DeviceService& s, const Words& w) { return Once<&DeviceService::reboot>(s, w); }
    static CommandStep FactoryReset(DeviceService& s, const Words& w) {
        return Once<&DeviceService::factoryReset>(s, w);
    }
    static CommandStep Config(DeviceService& s, const Words& w) { return Once<&DeviceService::config>(s, w); }
    static CommandStep Schedule(DeviceService& s, const Words& w) { return Once<&DeviceService::schedule>(s, w); }
    static CommandStep MatrixSet(DeviceService& s, const Words& w) { return s.matrixSet(w); }
    static CommandStep MatrixSalvo(DeviceService& s, const Words& w) { return s.matrixSalvo(w); }
    static CommandStep PresetRecall(DeviceService& s, const Words& w) {
        if (w.size() == 3) return s.presetRecall(w[2]);
        if (w.size() == 4 && w[3] == "all") return s.presetRecall(w[2], true);
        return Preset(s, w);
    }
    static CommandStep Status(DeviceService& s, const Words& w) {
        return [&s, w](const std::stop_token&) -> std::optional<Answer> {
            return w.size() == 1 ? s.status() : Answer::Fail(kErrBadCommand, "usage: status");
        };
    }
    static CommandStep Scan(DeviceService& s, const Words& w) {
        return [&s, w](const std::stop_token& stop) -> std::optional<Answer> {
            return w.size() == 1 ? s.scanNow(stop) : Answer::Fail(kErrBadCommand, "usage: scan");
        };
    }
};

namespace {

using H = CommandHandlers;
// What the web asks of a caller; a line session that may run commands at all runs every one.
constexpr AccessRole kViewer = AccessRole::Viewer;      // reads
constexpr AccessRole kOperator = AccessRole::Operator;  // routes and recalls
constexpr AccessRole kAdmin = AccessRole::Admin;        // changes anything else

// In help's order.
const ServerCommand kCommands[] = {
    {"ping", "ping", false, false, "", nullptr, kViewer},
    {"help", "help", false, false, "", nullptr, kViewer},
    {"quit", "quit", false, false, "", nullptr, kViewer},
    {"version", "version", false, false, "", nullptr, kViewer},
    {"login", "login TOKEN", false, false, "", nullptr, kViewer},
    {"json", "json on|off", false, false, "", nullptr, kViewer},
    {"notify since", "notify since SEQ", false, false, "", nullptr, kViewer},
    {"notify", "notify on|off", false, false, "", nullptr, kViewer},
    {"status", "status", false, true, "", H::Status, kViewer},
    {"scan", "scan", false, false, "scan", H::Scan, kOperator},
    {"device list", "device list [tx|rx] [online|offline]", false, true, "", H::DeviceList, kViewer},
    {"device get", "device get REF", false, true, "", H::DeviceGet, kViewer},
    {"matrix get", "matrix get [RX...]", false, true, "", H::MatrixGet, kViewer},
    {"matrix set", "matrix set TX RX [RX...]", true, false, "rx/+/source/set", H::MatrixSet, kOperator},
    {"matrix salvo", "matrix salvo TX=RX[,RX...] [TX=RX...]", true, false, "", H::MatrixSalvo, kOperator},
    {"preset list", "preset list", false, true, "", H::Preset, kViewer},
    {"preset show", "preset show NAME", false, false, "", H::Preset, kViewer},
    {"preset recall", "preset recall NAME [all]", true, false, "preset/recall", H::PresetRecall, kOperator},
    {"preset save", "preset save NAME", false, false, "", H::Preset, kAdmin},
    {"preset delete", "preset delete NAME", false, false, "", H::Preset, kAdmin},
    {"name set", "name set REF TEXT", true, false, "device/+/name/set", H::NameSet, kAdmin},
    {"lock list", "lock list", false, true, "", H::Lock, kViewer},
    {"lock set", "lock set RX", false, false, "", H::Lock, kAdmin},
    {"lock clear", "lock clear RX", false, false, "", H::Lock, kAdmin},
    {"reboot", "reboot REF", true, false, "", H::Reboot, kAdmin},
    {"factory reset", "factory reset REF NAME", true, false, "", H::FactoryReset, kAdmin},
    {"config get", "config get REF [KEY]", true, false, "", H::Config, kViewer},
    {"config set", "config set REF KEY=VALUE... [force]", true, false, "", H::Config, kAdmin},
    // On the worker, whose clock and inventory connection the schedule runner shares.
    {"schedule list", "schedule list", false, false, "", H::Schedule, kViewer},
    {"schedule next", "schedule next", false, false, "", H::Schedule, kViewer},
    {"schedule add", "schedule add NAME WHEN... preset PRESET", false, false, "", H::Schedule, kAdmin},
    {"schedule delete", "schedule delete NAME", false, false, "", H::Schedule, kAdmin},
    {"schedule enable", "schedule enable NAME", false, false, "", H::Schedule, kAdmin},
    {"schedule disable", "schedule disable NAME", false, false, "", H::Schedule, kAdmin},
};

}  // namespace

std::span<const ServerCommand> ServerCommands() { return kCommands; }

const ServerCommand* FindServerCommand(const std::vector<std::string>& words) {
    if (words.empty()) return nullptr;
    const ServerCommand* single = nullptr;
    for (const ServerCommand& c : kCommands) {
        const auto space = c.name.find(' ');
        if (space == std::string_view::npos) {
            if (c.name == words[0]) single = &c;
            continue;
        }
        if (words.size() > 1 && c.name.substr(0, space) == words[0] && c.name.substr(space + 1) == words[1]) return &c;
    }
    return single;
}

std::string CommandFamilyUsage(std::string_view first) {
    std::string usage;
    for (const ServerCommand& c : kCommands)
        if (c.name.substr(0, c.name.find(' ')) == first) usage += (usage.empty() ? "" : " | ") + std::string(c.usage);
    return usage;
}

const std::vector<std::string>& ServerHelpLines() {
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> l{"commands (REF: tx:N, rx:N, a MAC or a unique name):"};
        for (const ServerCommand& c : kCommands) l.push_back("  " + std::string(c.usage));
        l.emplace_back("answers end with \"ok ...\" or \"error CODE why\"; notices start with \"notify\"");
        l.emplace_back("json on: a line may be {\"id\":ID,\"cmd\":\"COMMAND\"}; the answer carries the id");
        return l;
    }();
    return lines;
}
