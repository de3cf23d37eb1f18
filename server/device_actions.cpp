// Commands that send to devices: routes, salvos, presets, names, reboots, settings.
#include "device_service.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <variant>

#include "actions/change_settings.h"
#include "actions/rename_device.h"
#include "actions/restart_device.h"
#include "actions/route_receivers.h"
#include "commands/device_table.h"
#include "fleet_recorder.h"
#include "jobs/device_restart.h"
#include "jobs/routing_update.h"
#include "jobs/setting_table.h"
#include "known_addresses.h"
#include "list_view.h"
#include "mode_store.h"
#include "protocol/text_escape.h"
#include "protocol/text_fields.h"
#include "routing_rows.h"
#include "server_log.h"
#include "service_support.h"

// Routes each receiver to the transmitter's group id, taken from the last scan's table entry when
// the transmitter is in it, else from its inventory record. Receivers missing from the table are
// reported as not found and left out. The rest go out in one RouteReceivers call, and a refused
// outcome at index k is charged to routed[k], which was filled in step with `routes`.
std::vector<DeviceService::RouteFailure> DeviceService::route(const DeviceRecord& tx,
                                                              const std::vector<DeviceRecord>& rxs) {
    std::vector<RouteFailure> failed;
    const auto txEntry = TableEntry(tx);
    const int group = txEntry ? txEntry->groupId : tx.last.groupId;
    std::vector<ReceiverRoute> routes;
    std::vector<const DeviceRecord*> routed;
    for (const DeviceRecord& rx : rxs) {
        const auto entry = TableEntry(rx);
        if (!entry) {
            failed.push_back({refOf(rx), refOf(tx), kErrNotFound, "not seen by the last scan"});
            continue;
        }
        ReceiverRoute route;
        // The receiver's MAC bytes come from the scan table entry, not from the inventory record.
        std::memcpy(route.rx.data(), entry->macAddress, route.rx.size());
        route.groupId = static_cast<uint16_t>(group);
        routes.push_back(route);
        routed.push_back(&rx);
    }
    // Sent whatever the tables say: the device is the truth for a route.
    const std::vector<DeviceOutcome> outcomes = RouteReceivers(routes);
    for (size_t k = 0; k < outcomes.size(); ++k)
        if (!outcomes[k].accepted()) failed.push_back({refOf(*routed[k]), refOf(tx), kErrDevice, "no answer"});
    // The report is recorded whatever the outcomes, so failed routes also reach the routing
    // history.
    const RoutingUpdateReport report = RouteReport(routes, outcomes);
    recordRouting(report);
    return failed;
}

// The first call checks the words, resolves every reference and builds the routing steps into
// `routes`; each later call goes straight to those steps. Checking thus runs once, and each call
// then sends one route. Any unknown reference or wrong kind fails before anything is sent.
// Example: "matrix set tx:1 rx:2 rx:3" makes two orders, sent over two calls.
CommandStep DeviceService::matrixSet(const std::vector<std::string>& words) {
    return [this, words, routes = CommandStep()](const std::stop_token& stop) mutable -> std::optional<Answer> {
        if (routes) return routes(stop);
        // words[0] and words[1] are "matrix set", so at least a TX and one RX must follow.
        if (words.size() < 4) return Usage("matrix set TX RX [RX...]");
        Resolved tx = resolve(words[2]);
        if (!tx.record) return Answer::Fail(tx.error, tx.why);
        if (tx.record->last.kind != DeviceKind::Tx)
            return Answer::Fail(kErrBadCommand, LineWord(words[2]) + " is not a transmitter");
        std::vector<RouteOrder> orders;
        for (size_t k = 3; k < words.size(); ++k) {
            Resolved rx = resolve(words[k]);
            if (!rx.record) return Answer::Fail(rx.error, rx.why);
            if (rx.record->last.kind != DeviceKind::Rx)
                return Answer::Fail(kErrBadCommand, LineWord(words[k]) + " is not a receiver");
            orders.push_back({*tx.record, std::move(*rx.record)});
        }
        // Not a salvo: success carries no count, and a failure message starts with just "failed:".
        routes = routeSteps(std::move(orders), {}, false);
        return routes(stop);
    };
}

// Parses once and then runs the built steps, like matrixSet. Unlike it, a bad reference does not
// end the parse: it is collected in `refused`, and routeSteps then sends nothing but answers with
// every refusal, so one salvo is all or nothing.
CommandStep DeviceService::matrixSalvo(const std::vector<std::string>& words) {
    return [this, words, routes = CommandStep()](const std::stop_token& stop) mutable -> std::optional<Answer> {
        if (routes) return routes(stop);
        if (words.size() < 3) return Usage("matrix salvo TX=RX[,RX...] [TX=RX...]");
        // Every reference is looked up before anything is sent.
        std::vector<RouteOrder> orders;
        std::vector<RouteFailure> refused;
        for (size_t k = 2; k < words.size(); ++k) {
            const std::string& item = words[k];
            const auto equals = item.find('=');
            // Rejects an item with no '=', one starting with '=' ("=rx:1") and one ending with it
            // ("tx:1=").
            if (equals == std::string::npos || equals == 0 || equals + 1 == item.size())
                return Usage("matrix salvo TX=RX[,RX...] [TX=RX...]");
            const std::string txRef = item.substr(0, equals);
            Resolved tx = resolve(txRef);
            // A TX of the wrong kind becomes a failed resolution, so each of its receivers is
            // refused with that reason.
            if (tx.record && tx.record->last.kind != DeviceKind::Tx)
                tx = {std::nullopt, kErrBadCommand, LineWord(txRef) + " is not a transmitter"};
            size_t start = equals + 1;
            // Splits the receivers on commas; clamping `comma` to the size lets the last piece run
            // to the end. Example: "t=a,b" (equals 1) gives "a" (start 2, comma 3), then "b"
            // (start 4, comma 5), and start 6 ends the loop. An empty piece, as in "t=a,,b", goes
            // to resolve as an empty reference.
            while (start <= item.size()) {
                const auto comma = std::min(item.find(',', start), item.size());
                const std::string ref = item.substr(start, comma - start);
                start = comma + 1;
                Resolved rx = resolve(ref);
                // The receiver is judged first. A failed TX is reported against the receiver's
                // resolved reference, and a failed receiver against the text as typed.
                if (!rx.record)
                    refused.push_back({ref, txRef, rx.error, rx.why});
                else if (rx.record->last.kind != DeviceKind::Rx)
                    refused.push_back({ref, txRef, kErrBadCommand, LineWord(ref) + " is not a receiver"});
                else if (!tx.record)
                    refused.push_back({refOf(*rx.record), txRef, tx.error, tx.why});
                else
                    orders.push_back({*tx.record, std::move(*rx.record)});
            }
        }
        routes = routeSteps(std::move(orders), std::move(refused), true);
        return routes(stop);
    };
}

// Moves locked receivers into `refused`, then returns a step that sends one order per call and
// answers once all are sent or a stop is requested. Any refusal, passed in or found here, sets
// sendNothing, and the step then answers at once with the full list. Progress lives in a shared
// Run, so copies of the step share it.
CommandStep DeviceService::routeSteps(std::vector<RouteOrder> orders, std::vector<RouteFailure> refused, bool salvo,
                                      const std::string& holder) {
    // An empty refusal from lockRefusal means the receiver is free to route for `holder`.
    std::erase_if(orders, [&](const RouteOrder& order) {
        std::string why = lockRefusal(order.rx, holder);
        if (why.empty()) return false;
        refused.push_back({refOf(order.rx), refOf(order.tx), kErrLocked, std::move(why)});
        return true;
    });
    struct Run {
        std::vector<RouteOrder> orders;
        std::vector<RouteFailure> failed;
        size_t next = 0;
    };
    // The total includes refusals. Example: 3 orders with 1 locked receiver gives routes 3, and
    // the salvo answer reads "1 of 3 routes failed: ... ; nothing sent".
    const size_t routes = orders.size() + refused.size();
    const bool sendNothing = !refused.empty();
    auto run = std::make_shared<Run>(Run{std::move(orders), std::move(refused), 0});
    return [this, run, routes, salvo, sendNothing](const std::stop_token& stop) -> std::optional<Answer> {
        // One route per call, then nullopt while orders remain, so the caller can run other work
        // between devices.
        if (!sendNothing && run->next < run->orders.size() && !stop.stop_requested()) {
            const RouteOrder& order = run->orders[run->next++];
            for (RouteFailure& f : route(order.tx, {order.rx})) run->failed.push_back(std::move(f));
            if (run->next < run->orders.size()) return std::nullopt;
        }
        Answer a;
        // Full success needs no failures and every order sent; a stop leaves `next` short of the
        // end and falls through to the failure answer.
        if (run->failed.empty() && run->next == run->orders.size()) {
            if (salvo) {
                a.message = std::to_string(routes) + " routes";
                a.data["routes"] = routes;
            }
            return a;
        }
        std::string why = salvo
                              ? std::to_string(run->failed.size()) + " of " + std::to_string(routes) + " routes failed:"
                              : "failed:";
        Json failed = Json::array();
        // kErrBusy covers a run cut short by a stop with nothing failed; otherwise the first
        // failure's code is the starting point.
        a.error = run->failed.empty() ? kErrBusy : run->failed.front().error;
        for (const RouteFailure& f : run->failed) {
            why += " " + LineWord(f.rx) + " (" + f.why + ")";
            failed.push_back({{"rx", f.rx}, {"tx", f.tx}, {"error", {{"code", f.error}, {"message", f.why}}}});
            // One that a device did not take outweighs a reference that was not found.
            if (f.error == kErrDevice) a.error = kErrDevice;
        }
        if (sendNothing) {
            why += "; nothing sent";
            a.data["nothingSent"] = true;
        }
        // Without sendNothing, only a stop leaves orders unsent.
        if (!sendNothing && run->next < run->orders.size()) why += "; stopped: the server is shutting down";
        a.message = why;
        a.data["failed"] = std::move(failed);
        return a;
    };
}

// Serves every preset subcommand from the mode store file at settings_.modeStorePath. A missing
// store file counts as an empty list: list shows nothing, and show, recall and delete answer not
// found. A store that cannot be read fails every subcommand. Delete and save send a notice; recall
// runs presetRecall to the end on the calling thread.
Answer DeviceService::preset(const std::vector<std::string>& words) {
    const std::string usage =
        "preset list | preset show NAME | preset recall NAME [all] | preset save NAME | preset delete NAME";
    const std::string sub = words.size() > 1 ? words[1] : "";
    const ModeStore store(settings_.modeStorePath);
    std::vector<std::string> names;
    const bool exists = std::filesystem::exists(store.path());
    if (exists && store.readXmlModeNames(names) != StoreStatus::Ok)
        return Answer::Fail(kErrInternal, "cannot read the mode store " + store.path());
    if (sub == "list" && words.size() == 2) {
        Answer a;
        for (const auto& n : names) a.lines.push_back(QuotedLineText(n));
        a.data["presets"] = names;
        return a;
    }
    if (words.size() != 3 || (sub != "show" && sub != "recall" && sub != "save" && sub != "delete"))
        return Usage(usage);
    const std::string& name = words[2];
    const bool known = std::find(names.begin(), names.end(), name) != names.end();
    // save may overwrite an existing name; the other subcommands need the name to exist.
    if (sub != "save" && !known) return Answer::Fail(kErrNotFound, "no preset named " + QuotedLineText(name));
    // Only a name being saved is checked for control characters; existing names are always shown
    // quoted.
    if (sub == "save" && HasControlCharacters(name))
        return Answer::Fail(kErrBadCommand, "a preset name cannot hold a control character: " + QuotedLineText(name));
    if (sub == "show") return presetPlan(store, name);
    Notice changed{{"preset", QuotedLineText(name)}, {{"notify", "preset"}, {"name", name}}};
    if (sub == "delete") {
        if (store.removeXmlModeNode(name) != StoreStatus::Ok)
            return Answer::Fail(kErrInternal, "cannot write the mode store " + store.path());
        changed.data["change"] = "deleted";
        notify_(changed);
        return {};
    }
    if (sub == "save") {
        // Both tables come from the last scan; save refuses only when both are empty.
        const auto tx = ListViewOf(CopyDeviceTable(true)), rx = ListViewOf(CopyDeviceTable(false));
        if (tx.rowCount() == 0 && rx.rowCount() == 0)
            return Answer::Fail(kErrNotFound, "no devices found; nothing saved");
        // An existing name is replaced in place, a new one added.
        const StoreStatus saved = known ? store.replaceXmlModeNode(name, tx, rx) : store.addXmlModeNode(name, tx, rx);
        if (saved != StoreStatus::Ok) return Answer::Fail(kErrInternal, "cannot write the mode store " + store.path());
        changed.data["change"] = "saved";
        notify_(changed);
        Answer a;
        a.message = std::to_string(tx.rowCount()) + " TX, " + std::to_string(rx.rowCount()) + " RX";
        return a;
    }
    // begin() steps a recall; this is the whole of it at once.
    const CommandStep recall = presetRecall(name);
    // The step gets a default stop_token, which can never be asked to stop, so the loop runs until
    // the recall answers.
    for (;;)
        if (auto answer = recall({})) return std::move(*answer);
}

// What a recall would send now, compared with the last scan's tables: the route changes by reference,
// and every command.
Answer DeviceService::presetPlan(const ModeStore& store, const std::string& name) {
    // Reads the preset and plans it against copies of the current tables without sending anything.
    // Devices absent from the inventory are shown by MAC. Receiver group changes are shown as a
    // move between transmitter references from txRefsByGroup; every other command is shown as its
    // text.
    MemoryListView txView, rxView;
    if (store.readXmlModeNode(name, txView, rxView) != StoreStatus::Ok)
        return Answer::Fail(kErrInternal, "cannot read the mode store " + store.path());
    const std::vector<RoutingCommand> plan =
        PlanRoutingUpdate(RoutingRowsOf(txView), RoutingRowsOf(rxView), CopyDeviceTable(true), CopyDeviceTable(false));
    Answer a;
    a.data["name"] = name;
    a.data["changes"] = Json::array();
    a.data["commands"] = Json::array();
    const auto txRefOf = txRefsByGroup();
    for (const RoutingCommand& c : plan) {
        const std::string mac = MacText(c.mac.data());
        const auto device = inventory_->device(mac);
        const std::string ref = device ? refOf(*device) : mac;
        const std::string command = RoutingCommandText(c);
        a.data["commands"].push_back({{"ref", ref}, {"command", command}});
        // The "from" side is the inventory's recorded group id, not the scan table's.
        if (!c.isTx && c.field == RoutingField::GroupId && device) {
            const std::string from = txRefOf(device->last.groupId), to = txRefOf(c.value);
            a.data["changes"].push_back({{"rx", ref}, {"from", from}, {"to", to}});
            a.lines.push_back(ref + " " + from + " -> " + to);
        } else {
            a.lines.push_back(ref + " " + QuotedLineText(command));
        }
    }
    a.message = std::to_string(plan.size()) + " to send";
    return a;
}

// The first call loads the preset and checks locks; every call then sends at most one row through
// RunRoutingUpdate and returns nullopt until the last. The lock check covers only receivers the
// inventory knows whose preset group differs from the recorded one, and one locked receiver
// refuses the whole recall before anything is sent.
CommandStep DeviceService::presetRecall(const std::string& name, bool everyField) {
    struct Recall {
        std::vector<RoutingRow> tx, rx;
        size_t next = 0;
        int sent = 0;
        std::string failed;
        int failures = 0;
    };
    return [this, name, everyField,
            recall = std::shared_ptr<Recall>()](const std::stop_token& stop) mutable -> std::optional<Answer> {
        if (!recall) {
            const ModeStore store(settings_.modeStorePath);
            std::vector<std::string> names;
            // Same missing-file rule as preset: no file means no names, hence not found.
            if (std::filesystem::exists(store.path()) && store.readXmlModeNames(names) != StoreStatus::Ok)
                return Answer::Fail(kErrInternal, "cannot read the mode store " + store.path());
            if (std::find(names.begin(), names.end(), name) == names.end())
                return Answer::Fail(kErrNotFound, "no preset named \"" + name + "\"");
            MemoryListView txView, rxView;
            if (store.readXmlModeNode(name, txView, rxView) != StoreStatus::Ok)
                return Answer::Fail(kErrInternal, "cannot read the mode store " + store.path());
            recall = std::make_shared<Recall>();
            recall->tx = RoutingRowsOf(txView);
            recall->rx = RoutingRowsOf(rxView);
            // A locked receiver the preset would move refuses the whole recall.
            for (const RoutingRow& row : recall->rx) {
                const auto rx = inventory_->device(row.mac);
                // Group ids are compared as text, the row's against the decimal form of the
                // recorded one, so a row holding "07" for a receiver on 7 counts as a move.
                if (!rx || row.groupId == std::to_string(rx->last.groupId)) continue;
                if (std::string why = lockRefusal(*rx, {}); !why.empty())
                    return Answer::Fail(kErrLocked, refOf(*rx) + " " + why + "; nothing sent");
            }
        }
        // One device's row a turn, TX rows first; each compares with the tables as the rows before it
        // left them, as one run over all of them would.
        const size_t rows = recall->tx.size() + recall->rx.size();
        if (recall->next < rows && !stop.stop_requested()) {
            const size_t k = recall->next++;
            const bool isTx = k < recall->tx.size();
            // An index below tx.size() picks a TX row, else the RX row at k minus that size; 2 TX
            // and 3 RX rows give RX rows at k 2 to 4.
            const std::vector<RoutingRow> row{isTx ? recall->tx[k] : recall->rx[k - recall->tx.size()]};
            RoutingUpdateOptions options;
            options.sendEveryField = everyField;
            const RoutingUpdateReport report =
                RunRoutingUpdate(isTx ? row : std::vector<RoutingRow>{}, isTx ? std::vector<RoutingRow>{} : row,
                                 CopyDeviceTable(true), CopyDeviceTable(false), options);
            recall->sent += report.sent;
            recall->failures += report.failed;
            for (const auto& r : report.results)
                if (!r.ok) recall->failed += " " + RoutingCommandText(r.command);
            recordRouting(report);
            if (recall->next < rows) return std::nullopt;
        }
        // A recall stopped partway sends no notice.
        if (recall->next < rows) return Answer::Fail(kErrBusy, "stopped: the server is shutting down");
        // The notice goes out even when some commands failed, since others may have been sent.
        notify_({{"preset", name}, {{"notify", "preset"}, {"name", name}, {"change", "recalled"}}});
        if (recall->failures)
            return Answer::Fail(kErrDevice, std::to_string(recall->failures) + " of " + std::to_string(recall->sent) +
                                                " commands failed:" + recall->failed);
        Answer a;
        a.message = std::to_string(recall->sent) + " sent";
        a.data["sent"] = recall->sent;
        return a;
    };
}

// The words from index 3 on are joined with one space each, so "name set rx:2 Studio A" names the
// device "Studio A". The name is checked before the reference is resolved.
Answer DeviceService::nameSet(const std::vector<std::string>& words) {
    if (words.size() < 4 || words[1] != "set") return Usage("name set REF TEXT");
    std::string text = words[3];
    for (size_t k = 4; k < words.size(); ++k) text += " " + words[k];
    std::string problem;
    if (!ParseDeviceName(text, &problem)) return Answer::Fail(kErrBadCommand, "name: " + problem);
    const Resolved r = resolve(words[2]);
    if (!r.record) return Answer::Fail(r.error, r.why);
    const auto mac = ParseMacText(r.record->last.mac);
    // A stored MAC that does not parse is answered like a device the scan did not see.
    if (!mac) return Answer::Fail(kErrNotFound, LineWord(words[2]) + " was not seen by the last scan");
    const RenameResult renamed = RenameDevice(r.record->last.kind == DeviceKind::Tx, *mac, text);
    if (renamed.outcome.reason == NotSentReason::NotInLastScan)
        return Answer::Fail(kErrNotFound, LineWord(words[2]) + " was not seen by the last scan");
    if (renamed.outcome.reason == NotSentReason::Rule) return Answer::Fail(kErrBadCommand, renamed.outcome.why);
    // Recorded before acceptance is checked, so a refused rename still reaches the routing
    // history.
    recordRouting(renamed.report);
    if (!renamed.outcome.accepted()) return Answer::Fail(kErrDevice, refOf(*r.record) + " did not accept the name");
    return {};
}

Answer DeviceService::reboot(const std::vector<std::string>& words) {
    if (words.size() != 2) return Usage("reboot REF");
    return restart(words[1], RestartKind::Reboot);
}

// The device's name must be typed again: a reset wipes its settings, and a reference (rx:3) is easily
// mistyped by one digit.
Answer DeviceService::factoryReset(const std::vector<std::string>& words) {
    // At least one word of name must follow the reference; the words are joined as in nameSet and
    // must equal the recorded name exactly.
    if (words.size() < 4 || words[1] != "reset") return Usage("factory reset REF NAME");
    std::string name = words[3];
    for (size_t k = 4; k < words.size(); ++k) name += " " + words[k];
    const Resolved r = resolve(words[2]);
    if (!r.record) return Answer::Fail(r.error, r.why);
    if (r.record->last.name != name)
        return Answer::Fail(kErrBadCommand, "confirm: " + QuotedLineText(name) + " is not the name of " +
                                                refOf(*r.record) + "; nothing sent");
    // restart resolves words[2] again.
    return restart(words[2], RestartKind::FactoryReset);
}

// Shared by reboot and factory reset. A MAC that does not parse and a device missing from the last
// scan both answer not found. The event is recorded only after the device accepts, and a failure
// to record it is logged without changing the successful answer.
Answer DeviceService::restart(const std::string& ref, RestartKind kind) {
    const Resolved r = resolve(ref);
    if (!r.record) return Answer::Fail(r.error, r.why);
    const auto mac = ParseMacText(r.record->last.mac);
    const DeviceOutcome restarted =
        mac ? RestartDevice(r.record->last.kind == DeviceKind::Tx, *mac, kind) : DeviceOutcome{};
    if (!mac || restarted.reason == NotSentReason::NotInLastScan)
        return Answer::Fail(kErrNotFound, LineWord(ref) + " was not seen by the last scan");
    const bool reset = kind == RestartKind::FactoryReset;
    if (!restarted.accepted())
        return Answer::Fail(kErrDevice,
                            refOf(*r.record) + " did not accept the " + (reset ? "factory reset" : "reboot"));
    try {
        inventory_->recordEvent(r.record->last.mac, reset ? EventKind::FactoryReset : EventKind::Rebooted, "", "",
                                Origin::Server);
    } catch (const InventoryError& e) {
        ServerLog(std::string("not recorded: ") + e.what());
    }
    return {};
}

// get reads the device at its scan table IP address; set parses every KEY=VALUE first, then hands
// the lot to ChangeDeviceSettings. get takes 3 or 4 words, set at least 4.
Answer DeviceService::config(const std::vector<std::string>& words, const std::stop_token& stop) {
    const std::string sub = words.size() > 1 ? words[1] : "";
    const bool get = sub == "get" && (words.size() == 3 || words.size() == 4);
    if (!get && !(sub == "set" && words.size() >= 4))
        return Usage("config get REF [KEY] | config set REF KEY=VALUE... [force]");
    const Resolved r = resolve(words[2]);
    if (!r.record) return Answer::Fail(r.error, r.why);
    const DirectFamily family = r.record->last.kind == DeviceKind::Tx ? DirectFamily::Tx : DirectFamily::Rx;
    const std::string ref = refOf(*r.record);
    const std::string kind(DeviceKindName(r.record->last.kind));
    auto unknownKey = [&](const std::string& key) {
        return Answer::Fail(kErrBadCommand, "a " + kind + " has no setting " + QuotedLineText(key) + " (" +
                                                SettingKeysText(family) + ")");
    };

    // Every key and value is checked before anything is sent.
    const DeviceSetting* only = nullptr;
    std::vector<SettingChange> changes;
    // force: a transmitter may take a group id another transmitter has.
    GroupSharing sharing = GroupSharing::Refused;
    // With a key given, `only` names the single setting to show; an unknown key fails before the
    // table lookup.
    if (get && words.size() == 4 && !(only = FindSetting(family, words[3]))) return unknownKey(words[3]);
    for (size_t k = 3; !get && k < words.size(); ++k) {
        // "force" may stand anywhere among the pairs.
        if (words[k] == "force") {
            sharing = GroupSharing::Forced;
            continue;
        }
        const auto equals = words[k].find('=');
        // "=5" is refused; "key=" passes with an empty value, which ParseSettingValue judges.
        if (equals == std::string::npos || equals == 0) return Usage("config set REF KEY=VALUE... [force]");
        const std::string key = words[k].substr(0, equals);
        const DeviceSetting* setting = FindSetting(family, key);
        if (!setting) return unknownKey(key);
        if (!setting->writable()) return Answer::Fail(kErrBadCommand, LineWord(key) + " can only be read");
        const std::string_view value = std::string_view(words[k]).substr(equals + 1);
        std::string problem;
        auto change = ParseSettingValue(*setting, value, problem);
        if (!change) return Answer::Fail(kErrBadCommand, LineWord(key) + ": " + problem);
        changes.push_back(std::move(*change));
    }
    // For example "config set rx:1 force" names no change.
    if (!get && changes.empty()) return Usage("config set REF KEY=VALUE... [force]");

    const auto entry = TableEntry(*r.record);
    // The device must be in the last scan's table, since its IP address comes from there.
    if (!entry) return Answer::Fail(kErrNotFound, LineWord(words[2]) + " was not seen by the last scan");
    if (get) {
        const DeviceSettingsRecord have = ReadDeviceSettingsRecord(family, entry->ipAddress, stop);
        // The stop is checked first, so a shutdown answers busy rather than blaming the device.
        if (stop.stop_requested()) return Answer::Fail(kErrBusy, "stopped: the server is shutting down");
        if (!have.answered()) return Answer::Fail(kErrDevice, ref + " did not answer");
        Answer a;
        a.data["ref"] = ref;
        a.data["settings"] = Json::object();
        for (const DeviceSetting* s : only ? std::vector<const DeviceSetting*>{only} : SettingsOf(family)) {
            const auto value = have.value(*s);
            // An unread setting is listed as "?" and as null in the data.
            if (!value) {
                a.lines.push_back(std::string(s->key) + " ?");
                a.data["settings"][s->key] = nullptr;
                continue;
            }
            // Text (the name) is the device's own: quoted; numbers, switches and addresses are ours.
            const std::string text = SettingValueText(*value);
            a.lines.push_back(std::string(s->key) + " " +
                              (s->format == SettingFormat::Text ? QuotedLineText(text) : LineWord(text)));
            std::visit([&](const auto& v) { a.data["settings"][s->key] = v; }, *value);
        }
        // A single requested setting that was not read fails the get; a full listing just shows
        // "?".
        if (only && !have.wasRead(*only))
            return Answer::Fail(kErrDevice, ref + " did not answer the read of " + only->key);
        return a;
    }

    SettingsChangeRequest request{
        family, std::move(changes), KnownAddressesInTables(), KnownTransmittersInTables(), sharing, {}};
    const std::vector<DeviceRecord> devices = inventory_->devices();
    for (KnownAddress& k : KnownAddressesOf(devices)) request.knownAddresses.push_back(std::move(k));
    for (KnownTransmitter& k : KnownTransmittersOf(devices)) request.knownTransmitters.push_back(std::move(k));
    // The lock callback treats a MAC the inventory does not know as unlocked.
    request.receiverLocked = [this](const MacBytes& rx) -> std::optional<std::string> {
        const auto record = inventory_->device(MacText(rx.data()));
        std::string why = record ? lockRefusal(*record, {}) : std::string();
        return why.empty() ? std::nullopt : std::optional<std::string>(std::move(why));
    };
    const SettingsChangeResult result = ChangeDeviceSettings(entry->ipAddress, request, stop);
    switch (result.status) {
        case SettingsChangeStatus::Stopped: return Answer::Fail(kErrBusy, "stopped: the server is shutting down");
        case SettingsChangeStatus::NoAnswer: return Answer::Fail(kErrDevice, ref + " did not answer");
        case SettingsChangeStatus::Unread:
            return Answer::Fail(kErrDevice, ref + " did not answer the read of " + result.why + "; nothing sent");
        case SettingsChangeStatus::Locked: return Answer::Fail(kErrLocked, result.why + "; nothing sent");
        case SettingsChangeStatus::Rule:
            return Answer::Fail(kErrBadCommand,
                                result.why + (result.groupRule() ? " (force allows it)" : "") + "; nothing sent");
        case SettingsChangeStatus::Written:
        // Written and Refused both go on to keep and record result.edits; a report that is not ok
        // is answered below as the device refusing.
        case SettingsChangeStatus::Refused: break;
    }
    const std::vector<SettingEdit>& edits = result.edits;
    // The table entry is updated before events are recorded, so later commands compare with the
    // new values.
    keepTableEntry(*entry, edits);
    try {
        inventory_->recordEvents(SettingEditEvents(r.record->last.mac, edits, Origin::Server));
    } catch (const InventoryError& e) {
        ServerLog(std::string("not recorded: ") + e.what());
    }
    // Example: two edits written and the third refused gives "did not accept ... (2 changed before
    // it)".
    if (!result.report.ok())
        return Answer::Fail(kErrDevice, ref + " did not accept " + SettingFieldLabel(result.report.failedField) + " (" +
                                            std::to_string(edits.size()) + " changed before it)");
    Answer a;
    a.message = std::to_string(edits.size()) + " changed";
    a.data["changed"] = edits.size();
    return a;
}

// Commands after this one compare with the device tables: they must hold what the device now has.
void DeviceService::keepTableEntry(const DeviceInfo& entry, const std::vector<SettingEdit>& edits) {
    // Applies only name and group edits to a copy of the scan entry and writes it back to each
    // table slot with the same MAC; edits to other keys leave the tables unchanged.
    DeviceInfo changed = entry;
    bool any = false;
    for (const SettingEdit& edit : edits) {
        const std::string key = edit.setting->key;
        if (key == "name") {
            // Zeroed first, so a shorter new name leaves none of the old one's bytes.
            std::memset(changed.name, 0, sizeof changed.name);
            std::memcpy(changed.name, edit.newText.data(), std::min(edit.newText.size(), sizeof changed.name));
            any = true;
        } else if (key == "group") {
            // The group text is read as a number and narrowed to 16 bits.
            changed.groupId = static_cast<uint16_t>(std::stoul(edit.newText));
            any = true;
        }
    }
    if (!any) return;
    const bool isTx = entry.deviceType == kDeviceTypeTx;
    const auto table = CopyDeviceTable(isTx);
    // The slot index is taken from a fresh copy of the table, and IptvUpdateDeviceInfo gets 1 for
    // the TX table and 0 for RX.
    for (size_t k = 0; k < table.size(); ++k)
        if (std::memcmp(table[k].macAddress, entry.macAddress, sizeof entry.macAddress) == 0)
            IptvUpdateDeviceInfo(isTx ? 1 : 0, static_cast<int>(k), &changed);
}
