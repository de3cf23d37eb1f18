// Schedule entries: the `schedule` commands, and the runs the schedule runner hands to the worker.
#include <algorithm>

#include "device_service.h"
#include "inventory_time.h"
#include "protocol/text_escape.h"
#include "protocol/text_fields.h"
#include "schedule_check.h"
#include "schedule_store.h"
#include "server_log.h"
#include "service_support.h"

namespace {

using std::chrono::sys_seconds;

constexpr const char* kScheduleUsage =
    "schedule list | schedule next | schedule add NAME WHEN... preset PRESET | schedule delete NAME | "
    "schedule enable NAME | schedule disable NAME";

TimeMs MsOf(sys_seconds t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
sys_seconds SecondsOf(TimeMs ms) {
    return std::chrono::floor<std::chrono::seconds>(sys_seconds{} + std::chrono::milliseconds(ms));
}

// "2026-12-24T17:00:00+01:00" in the zone, "2026-12-24T16:00:00Z".
std::string LocalText(sys_seconds t, const date::time_zone* zone) {
    return date::format("%FT%T%Ez", date::make_zoned(zone, t));
}
std::string UtcText(sys_seconds t) { return date::format("%FT%TZ", t); }

bool IsSunEntry(const ScheduleWhen& when) { return std::holds_alternative<SunTime>(when); }

}  // namespace

std::vector<ScheduleEntry> DeviceService::schedules() { return LoadSchedules(*inventory_); }

void DeviceService::schedulesChanged(const std::string& name, const std::string& change) {
    notify_({{"schedule", LineWord(name), change}, {{"notify", "schedule"}, {"name", name}, {"change", change}}});
    if (schedulesChanged_) schedulesChanged_();
}

Answer DeviceService::schedule(const std::vector<std::string>& words) {
    if (!schedules_) return Answer::Fail(kErrInternal, "schedules are not set up in this server");
    const std::string sub = words.size() > 1 ? words[1] : "";
    if (sub == "list" && words.size() == 2) {
        Answer a;
        Json list = Json::array();
        for (const ScheduleEntry& e : schedules()) {
            a.lines.push_back(LineWord(e.name) + (e.enabled ? " on " : " off ") + QuotedLineText(e.when) + " preset " +
                              LineWord(e.preset) + " last " + QuotedLineText(e.lastOutcome));
            list.push_back({{"name", e.name},
                            {"when", e.when},
                            {"preset", e.preset},
                            {"enabled", e.enabled},
                            {"lastOutcome", e.lastOutcome}});
        }
        a.data["schedules"] = std::move(list);
        return a;
    }
    if (sub == "next" && words.size() == 2) return scheduleNext();
    if (sub == "add") return scheduleAdd(words);
    if (words.size() != 3 || (sub != "delete" && sub != "enable" && sub != "disable")) return Usage(kScheduleUsage);
    const std::string& name = words[2];
    if (sub != "delete") return setScheduleEnabled(name, sub == "enable");
    if (!DeleteSchedule(*inventory_, name))
        return Answer::Fail(kErrNotFound, "no schedule named " + QuotedLineText(name));
    schedulesChanged(name, "deleted");
    return {};
}

Answer DeviceService::setScheduleEnabled(const std::string& name, bool enabled) {
    if (!schedules_) return Answer::Fail(kErrInternal, "schedules are not set up in this server");
    const std::vector<ScheduleEntry> all = schedules();
    const auto entry = std::find_if(all.begin(), all.end(), [&](const ScheduleEntry& e) { return e.name == name; });
    if (entry == all.end()) return Answer::Fail(kErrNotFound, "no schedule named " + QuotedLineText(name));
    if (entry->enabled == enabled) return {};
    // Runs due while it was off were not wanted: it starts from now, not from a missed run.
    if (enabled) RecordScheduleRun(*inventory_, name, MsOf(schedules_->clock()), entry->lastOutcome);
    SetScheduleEnabled(*inventory_, name, enabled);
    schedulesChanged(name, enabled ? "enabled" : "disabled");
    return {};
}

Answer DeviceService::scheduleAdd(const std::vector<std::string>& words) {
    if (words.size() < 6 || words[words.size() - 2] != "preset")
        return Usage("schedule add NAME WHEN... preset PRESET");
    std::string problem;
    const auto name = ParseDeviceName(words[2], &problem);
    if (!name) return Answer::Fail(kErrBadCommand, "name: " + problem);
    std::string whenText = words[3];
    for (size_t k = 4; k + 2 < words.size(); ++k) whenText += " " + words[k];
    const WhenParse when = ParseScheduleWhen(whenText);
    if (!when.when) return Answer::Fail(kErrBadCommand, when.error);
    if (IsSunEntry(*when.when) && !schedules_->site.location)
        return Answer::Fail(kErrBadCommand, words[3] +
                                                " needs the site: set latitude and longitude in the server's "
                                                "configuration");
    const std::string& preset = words.back();
    const auto presets = presetNames();
    if (!presets) return Answer::Fail(kErrInternal, "cannot read the mode store " + settings_.modeStorePath);
    if (std::find(presets->begin(), presets->end(), preset) == presets->end())
        return Answer::Fail(kErrNotFound, "no preset named " + QuotedLineText(preset));
    const sys_seconds now = schedules_->clock();
    const std::optional<sys_seconds> next = NextRun(*when.when, now, schedules_->site);
    if (!next) return Answer::Fail(kErrBadCommand, words[3] + ": the entry would never run (a time already past?)");
    if (!AddSchedule(*inventory_, {*name, whenText, preset, true, MsOf(now), ""}))
        return Answer::Fail(kErrAmbiguous, "a schedule named " + QuotedLineText(*name) + " exists");
    schedulesChanged(*name, "added");
    Answer a;
    a.message = "next " + UtcText(*next);
    a.data["next"] = UtcText(*next);
    return a;
}

Answer DeviceService::scheduleNext() {
    const sys_seconds now = schedules_->clock();
    Answer a;
    Json list = Json::array();
    for (const ScheduleEntry& e : schedules()) {
        const WhenParse when = ParseScheduleWhen(e.when);
        const std::optional<sys_seconds> next =
            when.when && e.enabled ? NextRun(*when.when, std::max(now, SecondsOf(e.handledUntil)), schedules_->site)
                                   : std::nullopt;
        Json item = {{"name", e.name}, {"enabled", e.enabled}};
        if (next) {
            const std::string local = LocalText(*next, schedules_->site.zone), utc = UtcText(*next);
            a.lines.push_back(LineWord(e.name) + " " + local + " " + utc);
            item["local"] = local;
            item["utc"] = utc;
        } else {
            a.lines.push_back(LineWord(e.name) + (e.enabled ? " none" : " off"));
        }
        list.push_back(std::move(item));
    }
    a.data["next"] = std::move(list);
    a.message = "zone " + LineWord(schedules_->site.zone->name());
    a.data["zone"] = schedules_->site.zone->name();
    return a;
}

DeviceService::ScheduleRound DeviceService::scheduleRound() {
    ScheduleRound round;
    if (!schedules_) return round;
    const std::vector<ScheduleEntry> stored = schedules();
    std::vector<ScheduledEntry> entries;
    for (const ScheduleEntry& e : stored) {
        const WhenParse when = ParseScheduleWhen(e.when);
        // Stored by this server after the same check; a file edited by hand is told once a round.
        if (!when.when) {
            if (e.enabled) ServerLog("schedule " + QuotedLineText(e.name) + ": " + when.error);
            continue;
        }
        entries.push_back({e.name, *when.when, e.enabled, SecondsOf(e.handledUntil)});
    }
    const sys_seconds now = schedules_->clock();
    const ScheduleCheck check = CheckSchedules(entries, now, schedules_->grace, schedules_->site);
    round.nextWake = check.nextWake;
    for (const ScheduleDue& due : check.due) {
        const auto entry =
            std::find_if(stored.begin(), stored.end(), [&](const ScheduleEntry& e) { return e.name == due.name; });
        const std::string earlier =
            due.missedBefore ? " (" + std::to_string(due.missedBefore) + " earlier missed too)" : std::string();
        if (due.run) {
            // Handled before it runs, so a round during the recall does not start it again.
            RecordScheduleRun(*inventory_, due.name, MsOf(due.due), "running since " + UtcText(now));
            if (due.missedBefore) ServerLog("schedule " + QuotedLineText(due.name) + earlier);
            round.runs.push_back({due.name, entry->preset, due.due});
            continue;
        }
        const std::string outcome = "missed " + UtcText(due.due) + earlier;
        RecordScheduleRun(*inventory_, due.name, MsOf(due.due), outcome);
        ServerLog("schedule " + QuotedLineText(due.name) + ": " + outcome);
        notify_({{"schedule", LineWord(due.name), "missed", UtcText(due.due) + earlier},
                 {{"notify", "schedule"},
                  {"name", due.name},
                  {"change", "missed"},
                  {"due", UtcText(due.due)},
                  {"missedBefore", due.missedBefore}}});
    }
    return round;
}

CommandStep DeviceService::scheduleRun(const ScheduledRun& run) {
    return [this, run, recall = presetRecall(run.preset)](const std::stop_token& stop) -> std::optional<Answer> {
        std::optional<Answer> answer;
        try {
            answer = recall(stop);
        } catch (const InventoryError& e) {
            answer = Answer::Fail(kErrInternal, std::string("inventory: ") + e.what());
        }
        if (!answer) return answer;
        const bool ran = answer->error == 0;
        const std::string change = ran ? "ran" : "failed";
        const std::string outcome = change + " " + UtcText(run.due) + ": " + answer->message;
        try {
            RecordScheduleRun(*inventory_, run.name, MsOf(run.due), outcome);
        } catch (const InventoryError& e) {
            ServerLog("schedule " + QuotedLineText(run.name) + ": cannot record the run: " + e.what());
        }
        ServerLog("schedule " + QuotedLineText(run.name) + " " + change + " preset " + QuotedLineText(run.preset) +
                  ": " + answer->message);
        Json data = {{"notify", "schedule"}, {"name", run.name},        {"change", change},
                     {"preset", run.preset}, {"due", UtcText(run.due)}, {"message", answer->message}};
        if (!ran) data["error"] = answer->error;
        data.update(answer->data);
        notify_({{"schedule", LineWord(run.name), change, "preset", LineWord(run.preset), answer->message},
                 std::move(data)});
        return answer;
    };
}
