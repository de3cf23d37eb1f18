// events: the inventory's event log, filtered; and pruning it.
#include <CLI/CLI.hpp>
#include <iomanip>
#include <nlohmann/json.hpp>

#include "command.h"
#include "inventory_record.h"
#include "inventory_time.h"
#include "jobs/option_parse.h"
#include "json_output.h"
#include "protocol/text_escape.h"

namespace {

using Json = nlohmann::ordered_json;

// Filled key by key: a log of 100,000 events built from initializer lists takes seconds.
Json EventJson(const EventRecord& e) {
    Json j(Json::value_t::object);
    j["time"] = UtcText(e.time);
    j["mac"] = e.mac;
    j["kind"] = EventKindName(e.kind);
    j["oldValue"] = e.oldValue;
    j["newValue"] = e.newValue;
    j["origin"] = OriginName(e.origin);
    return j;
}

std::string ChangeText(const EventRecord& e) {
    if (e.oldValue.empty() && e.newValue.empty()) return "";
    if (e.oldValue.empty()) return e.newValue;
    if (e.newValue.empty()) return "was " + e.oldValue;
    return e.oldValue + " -> " + e.newValue;
}

TimeMs ParseTime(const std::string& text, const char* option) {
    const auto time = ParseTimeOrDuration(text, SystemTimeNow());
    if (!time)
        throw UsageError(
            std::string(option) + ": \"" + text +
            "\" is neither a UTC time (2026-12-01, 2026-12-01T08:00) nor a duration (90s, 15m, 3h, 2d, 1w)");
    return *time;
}

std::vector<std::string> KindNames() {
    std::vector<std::string> names;
    for (EventKind kind : AllEventKinds()) names.emplace_back(EventKindName(kind));
    return names;
}

class EventsCommand final : public Command {
public:
    void attach(CLI::App& root) override {
        app_ = root.add_subcommand("events", "Show the inventory's event log (who changed what, when), or prune it");
        app_->add_option("--since", since_, "only events at or after a UTC time, or within a duration back from now")
            ->type_name("TIME|DURATION");
        app_->add_option("--device", device_, "only events of this MAC address")->type_name("MAC");
        app_->add_option("--kind", kind_, "only events of this kind")
            ->check(CLI::IsMember(KindNames()))
            ->type_name("KIND");
        app_->add_option("--prune-before", pruneBefore_,
                         "delete the events older than a UTC date or time (or a "
                         "duration back from now) instead of listing")
            ->type_name("DATE");
        app_->footer(
            "Kinds: seen-first, online, offline, address-changed, renamed, routed (group id changed),\n"
            "device-id-changed, setting-changed, rebooted, factory-reset, upgraded, upgrade-failed, replaced,\n"
            "change-failed (a name, group id or device id the device did not take).\n"
            "Origins: window, cli, server (the Corvane program that made the change), scan (a scan saw a\n"
            "change that no Corvane program made). Times are UTC: 2026-12-01, 2026-12-01T08:00 or\n"
            "2026-12-01T08:00:30; durations: 90s, 15m, 3h, 2d, 1w. The log grows by under 100 bytes an\n"
            "event; --prune-before keeps it small.\n"
            "With --json: {\"events\":[...]}, oldest first, each "
            "{\"time\",\"mac\",\"kind\",\"oldValue\",\"newValue\",\n"
            "\"origin\"}; with --prune-before: {\"pruned\":N,\"before\":TIME}.\n\n"
            "Examples:\n"
            "  corvane events --since 2h\n"
            "  corvane events --device 02C0A5200004 --kind renamed\n"
            "  corvane --json events --since 2026-12-01\n"
            "  corvane events --prune-before 2026-01-01");
    }

    int run(CliContext& context) override {
        if (pruneBefore_) {
            if (since_ || device_ || kind_)
                throw UsageError("events: --prune-before does not combine with --since, --device or --kind");
            return prune(context, ParseTime(*pruneBefore_, "--prune-before"));
        }
        EventFilter filter;
        if (since_) filter.since = ParseTime(*since_, "--since");
        if (device_) filter.mac = MacText(ParseMac(*device_, "--device").data());
        if (kind_) filter.kind = EventKindFromName(*kind_);
        Inventory& inventory = RequireInventory(context);
        std::vector<EventRecord> events;
        try {
            events = inventory.events(filter);
        } catch (const InventoryError& e) {
            throw CommandFailure(e.what());
        }
        if (context.json) {
            Json list = Json::array();
            for (const EventRecord& e : events) list.push_back(EventJson(e));
            context.out << JsonText(Json{{"events", std::move(list)}}) << "\n";
            return kExitOk;
        }
        context.out << "Events: " << events.size() << "\n";
        const TimeMs now = inventory.now();
        for (const EventRecord& e : events)
            context.out << std::left << "  " << std::setw(14) << RelativeTimeText(e.time, now) << std::setw(14) << e.mac
                        << std::setw(19) << EventKindName(e.kind) << std::setw(8) << OriginName(e.origin)
                        << TerminalText(ChangeText(e)) << "\n";
        return kExitOk;
    }

private:
    int prune(CliContext& context, TimeMs before) {
        Inventory& inventory = RequireInventory(context);
        int64_t pruned = 0;
        try {
            pruned = inventory.pruneEventsBefore(before);
        } catch (const InventoryError& e) {
            throw CommandFailure(e.what());
        }
        if (context.json)
            context.out << JsonText(Json{{"pruned", pruned}, {"before", UtcText(before)}}) << "\n";
        else
            context.out << "pruned " << pruned << " events older than " << UtcText(before) << "\n";
        return kExitOk;
    }

    std::optional<std::string> since_;
    std::optional<std::string> device_;
    std::optional<std::string> kind_;
    std::optional<std::string> pruneBefore_;
};

}  // namespace

std::unique_ptr<Command> MakeEventsCommand() { return std::make_unique<EventsCommand>(); }
