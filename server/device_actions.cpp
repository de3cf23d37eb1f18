// Commands that send to devices: routes, salvos, presets, names, reboots, settings.
#include "device_service.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <variant>

#include "actions/rename_device.h"
#include "actions/restart_device.h"
#include "actions/route_receivers.h"
#include "commands/device_table.h"
#include "fleet_recorder.h"
#include "jobs/device_restart.h"
#include "jobs/routing_update.h"
#include "jobs/setting_table.h"
#include "jobs/settings_check.h"
#include "known_addresses.h"
#include "list_view.h"
#include "mode_store.h"
#include "protocol/text_escape.h"
#include "protocol/text_fields.h"
#include "routing_rows.h"
#include "server_log.h"
#include "service_support.h"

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
        std::memcpy(route.rx.data(), entry->macAddress, route.rx.size());
        route.groupId = static_cast<uint16_t>(group);
        routes.push_back(route);
        routed.push_back(&rx);
    }
    // Sent whatever the tables say: the device is the truth for a route.
    const std::vector<DeviceOutcome> outcomes = RouteReceivers(routes);
    for (size_t k = 0; k < outcomes.size(); ++k)
        if (!outcomes[k].accepted()) failed.push_back({refOf(*routed[k]), refOf(tx), kErrDevice, "no answer"});
    const RoutingUpdateReport report = RouteReport(routes, outcomes);
    recordRouting(report);
    return failed;
}

CommandStep DeviceService::matrixSet(const std::vector<std::string>& words) {
    return [this, words, routes = CommandStep()](const std::stop_token& stop) mutable -> std::optional<Answer> {
        if (routes) return routes(stop);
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
        routes = routeSteps(std::move(orders), {}, false);
        return routes(stop);
    };
}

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
            if (equals == std::string::npos || equals == 0 || equals + 1 == item.size())
                return Usage("matrix salvo TX=RX[,RX...] [TX=RX...]");
            const std::string txRef = item.substr(0, equals);
            Resolved tx = resolve(txRef);
            if (tx.record && tx.record->last.kind != DeviceKind::Tx)
                tx = {std::nullopt, kErrBadCommand, LineWord(txRef) + " is not a transmitter"};
            size_t start = equals + 1;
            while (start <= item.size()) {
                const auto comma = std::min(item.find(',', start), item.size());
                const std::string ref = item.substr(start, comma - start);
                start = comma + 1;
                Resolved rx = resolve(ref);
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

CommandStep DeviceService::routeSteps(std::vector<RouteOrder> orders, std::vector<RouteFailure> refused, bool salvo,
                                      const std::string& holder) {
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
    const size_t routes = orders.size() + refused.size();
    const bool sendNothing = !refused.empty();
    auto run = std::make_shared<Run>(Run{std::move(orders), std::move(refused), 0});
    return [this, run, routes, salvo, sendNothing](const std::stop_token& stop) -> std::optional<Answer> {
        if (!sendNothing && run->next < run->orders.size() && !stop.stop_requested()) {
            const RouteOrder& order = run->orders[run->next++];
            for (RouteFailure& f : route(order.tx, {order.rx})) run->failed.push_back(std::move(f));
            if (run->next < run->orders.size()) return std::nullopt;
        }
        Answer a;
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
        a.error = run->failed.empty() ? kErrBusy : run->failed.front().error;
        for (const RouteFailure& f : run->failed) {
            why += " " + LineWord(f.rx) + " (" + f.why + ")";
            failed.push_back({{"rx", f.rx}, {"tx", f.tx}, {"error", {{"code", f.error}, {"message", f.why}}}});
            // One that a device did not take outweighs a reference that was not found.
            if (f.error == kErrDevice) a.error = kErrDevice;
        }
        if (sendNothing) why += "; nothing sent";
        if (!sendNothing && run->next < run->orders.size()) why += "; stopped: the server is shutting down";
        a.message = why;
        a.data["failed"] = std::move(failed);
        return a;
    };
}

Answer DeviceService::preset(const std::vector<std::string>& words) {
    const std::string usage = "preset list | preset recall NAME | preset save NAME | preset delete NAME";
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
    if (words.size() != 3 || (sub != "recall" && sub != "save" && sub != "delete")) return Usage(usage);
    const std::string& name = words[2];
    const bool known = std::find(names.begin(), names.end(), name) != names.end();
    if (sub != "save" && !known) return Answer::Fail(kErrNotFound, "no preset named " + QuotedLineText(name));
    if (sub == "save" && HasControlCharacters(name))
        return Answer::Fail(kErrBadCommand, "a preset name cannot hold a control character: " + QuotedLineText(name));
    Notice changed{{"preset", QuotedLineText(name)}, {{"notify", "preset"}, {"name", name}}};
    if (sub == "delete") {
        if (store.removeXmlModeNode(name) != StoreStatus::Ok)
            return Answer::Fail(kErrInternal, "cannot write the mode store " + store.path());
        changed.data["change"] = "deleted";
        notify_(changed);
        return {};
    }
    if (sub == "save") {
        const auto tx = ListViewOf(CopyDeviceTable(true)), rx = ListViewOf(CopyDeviceTable(false));
        if (tx.rowCount() == 0 && rx.rowCount() == 0)
            return Answer::Fail(kErrNotFound, "no devices found; nothing saved");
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
    for (;;)
        if (auto answer = recall({})) return std::move(*answer);
}

CommandStep DeviceService::presetRecall(const std::string& name) {
    struct Recall {
        std::vector<RoutingRow> tx, rx;
        size_t next = 0;
        int sent = 0;
        std::string failed;
        int failures = 0;
    };
    return [this, name,
            recall = std::shared_ptr<Recall>()](const std::stop_token& stop) mutable -> std::optional<Answer> {
        if (!recall) {
            const ModeStore store(settings_.modeStorePath);
            std::vector<std::string> names;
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
            const std::vector<RoutingRow> row{isTx ? recall->tx[k] : recall->rx[k - recall->tx.size()]};
            const RoutingUpdateReport report =
                RunRoutingUpdate(isTx ? row : std::vector<RoutingRow>{}, isTx ? std::vector<RoutingRow>{} : row,
                                 CopyDeviceTable(true), CopyDeviceTable(false));
            recall->sent += report.sent;
            recall->failures += report.failed;
            for (const auto& r : report.results)
                if (!r.ok) recall->failed += " " + RoutingCommandText(r.command);
            recordRouting(report);
            if (recall->next < rows) return std::nullopt;
        }
        if (recall->next < rows) return Answer::Fail(kErrBusy, "stopped: the server is shutting down");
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

Answer DeviceService::nameSet(const std::vector<std::string>& words) {
    if (words.size() < 4 || words[1] != "set") return Usage("name set REF TEXT");
    std::string text = words[3];
    for (size_t k = 4; k < words.size(); ++k) text += " " + words[k];
    std::string problem;
    if (!ParseDeviceName(text, &problem)) return Answer::Fail(kErrBadCommand, "name: " + problem);
    const Resolved r = resolve(words[2]);
    if (!r.record) return Answer::Fail(r.error, r.why);
    const auto mac = ParseMacText(r.record->last.mac);
    if (!mac) return Answer::Fail(kErrNotFound, LineWord(words[2]) + " was not seen by the last scan");
    const RenameResult renamed = RenameDevice(r.record->last.kind == DeviceKind::Tx, *mac, text);
    if (renamed.outcome.reason == NotSentReason::NotInLastScan)
        return Answer::Fail(kErrNotFound, LineWord(words[2]) + " was not seen by the last scan");
    if (renamed.outcome.reason == NotSentReason::Rule) return Answer::Fail(kErrBadCommand, renamed.outcome.why);
    recordRouting(renamed.report);
    if (!renamed.outcome.accepted()) return Answer::Fail(kErrDevice, refOf(*r.record) + " did not accept the name");
    return {};
}

Answer DeviceService::reboot(const std::vector<std::string>& words) {
    if (words.size() != 2) return Usage("reboot REF");
    const Resolved r = resolve(words[1]);
    if (!r.record) return Answer::Fail(r.error, r.why);
    const auto mac = ParseMacText(r.record->last.mac);
    const DeviceOutcome rebooted =
        mac ? RestartDevice(r.record->last.kind == DeviceKind::Tx, *mac, RestartKind::Reboot) : DeviceOutcome{};
    if (!mac || rebooted.reason == NotSentReason::NotInLastScan)
        return Answer::Fail(kErrNotFound, LineWord(words[1]) + " was not seen by the last scan");
    if (!rebooted.accepted()) return Answer::Fail(kErrDevice, refOf(*r.record) + " did not accept the reboot");
    try {
        inventory_->recordEvent(r.record->last.mac, EventKind::Rebooted, "", "", Origin::Server);
    } catch (const InventoryError& e) {
        ServerLog(std::string("not recorded: ") + e.what());
    }
    return {};
}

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
    if (get && words.size() == 4 && !(only = FindSetting(family, words[3]))) return unknownKey(words[3]);
    for (size_t k = 3; !get && k < words.size(); ++k) {
        if (words[k] == "force") {
            sharing = GroupSharing::Forced;
            continue;
        }
        const auto equals = words[k].find('=');
        if (equals == std::string::npos || equals == 0) return Usage("config set REF KEY=VALUE... [force]");
        const std::string key = words[k].substr(0, equals);
        const DeviceSetting* setting = FindSetting(family, key);
        if (!setting) return unknownKey(key);
        if (!setting->writable()) return Answer::Fail(kErrBadCommand, LineWord(key) + " can only be read");
        const std::string_view value = std::string_view(words[k]).substr(equals + 1);
        std::string problem;
        // The setting table cuts a long name to fit; here, as at every front end, it is refused.
        if (key == "name" && !ParseDeviceName(value, &problem)) return Answer::Fail(kErrBadCommand, "name: " + problem);
        auto change = ParseSettingValue(*setting, value, problem);
        if (!change) return Answer::Fail(kErrBadCommand, LineWord(key) + ": " + problem);
        changes.push_back(std::move(*change));
    }
    if (!get && changes.empty()) return Usage("config set REF KEY=VALUE... [force]");

    const auto entry = TableEntry(*r.record);
    if (!entry) return Answer::Fail(kErrNotFound, LineWord(words[2]) + " was not seen by the last scan");
    const DeviceSettingsRecord have = ReadDeviceSettingsRecord(family, entry->ipAddress, stop);
    if (stop.stop_requested()) return Answer::Fail(kErrBusy, "stopped: the server is shutting down");
    if (!have.answered()) return Answer::Fail(kErrDevice, ref + " did not answer");

    if (get) {
        Answer a;
        a.data["ref"] = ref;
        a.data["settings"] = Json::object();
        for (const DeviceSetting* s : only ? std::vector<const DeviceSetting*>{only} : SettingsOf(family)) {
            const auto value = have.value(*s);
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
        if (only && !have.wasRead(*only))
            return Answer::Fail(kErrDevice, ref + " did not answer the read of " + only->key);
        return a;
    }

    const SettingChanges wanted = WithChanges(have, changes);
    if (wanted.unread)
        return Answer::Fail(kErrDevice, ref + " did not answer the read of " + wanted.unread->key + "; nothing sent");
    const std::vector<DeviceRecord> devices = inventory_->devices();
    std::vector<KnownAddress> known = KnownAddressesInTables();
    for (KnownAddress& k : KnownAddressesOf(devices)) known.push_back(std::move(k));
    std::vector<KnownTransmitter> transmitters = KnownTransmittersInTables();
    for (KnownTransmitter& k : KnownTransmittersOf(devices)) transmitters.push_back(std::move(k));
    if (const auto problem = CheckSettingsChange(have, wanted.wanted, known, transmitters, sharing))
        return Answer::Fail(kErrBadCommand,
                            *problem + (problem->starts_with("group:") ? " (force allows it)" : "") + "; nothing sent");
    const SettingsWriteReport report = WriteDeviceSettingsRecord(entry->ipAddress, have, wanted.wanted);
    const std::vector<SettingEdit> edits = AcceptedSettingEdits(have, wanted.wanted, report);
    keepTableEntry(*entry, edits);
    try {
        inventory_->recordEvents(SettingEditEvents(r.record->last.mac, edits, Origin::Server));
    } catch (const InventoryError& e) {
        ServerLog(std::string("not recorded: ") + e.what());
    }
    if (!report.ok())
        return Answer::Fail(kErrDevice, ref + " did not accept " + SettingFieldLabel(report.failedField) + " (" +
                                            std::to_string(edits.size()) + " changed before it)");
    Answer a;
    a.message = std::to_string(edits.size()) + " changed";
    a.data["changed"] = edits.size();
    return a;
}

// Commands after this one compare with the device tables: they must hold what the device now has.
void DeviceService::keepTableEntry(const DeviceInfo& entry, const std::vector<SettingEdit>& edits) {
    DeviceInfo changed = entry;
    bool any = false;
    for (const SettingEdit& edit : edits) {
        const std::string key = edit.setting->key;
        if (key == "name") {
            std::memset(changed.name, 0, sizeof changed.name);
            std::memcpy(changed.name, edit.newText.data(), std::min(edit.newText.size(), sizeof changed.name));
            any = true;
        } else if (key == "group") {
            changed.groupId = static_cast<uint16_t>(std::stoul(edit.newText));
            any = true;
        }
    }
    if (!any) return;
    const bool isTx = entry.deviceType == kDeviceTypeTx;
    const auto table = CopyDeviceTable(isTx);
    for (size_t k = 0; k < table.size(); ++k)
        if (std::memcmp(table[k].macAddress, entry.macAddress, sizeof entry.macAddress) == 0)
            IptvUpdateDeviceInfo(isTx ? 1 : 0, static_cast<int>(k), &changed);
}
