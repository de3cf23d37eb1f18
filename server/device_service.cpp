#include "device_service.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <variant>

#include "actions/route_receivers.h"
#include "command_table.h"
#include "commands/device_table.h"
#include "commands/discovery.h"
#include "commands/mac_commands.h"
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

namespace {

// One query and a second of replies, twice: one lost reply does not count as a miss.
constexpr int kScanTimeMs = 1000;

std::optional<std::string> MacFromText(const std::string& text) {
    std::string hex;
    for (const char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)))
            hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        else if (c != ':' && c != '-')
            return std::nullopt;
    }
    if (hex.size() != 12) return std::nullopt;
    return hex;
}

// tx:N / rx:N.
std::optional<std::pair<DeviceKind, int64_t>> NumberedRef(const std::string& ref) {
    if (!ref.starts_with("tx:") && !ref.starts_with("rx:")) return std::nullopt;
    const std::string digits = ref.substr(3);
    if (digits.empty() || digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::pair{ref[0] == 't' ? DeviceKind::Tx : DeviceKind::Rx, std::stoll(digits)};
}

std::optional<DeviceInfo> TableEntry(const DeviceRecord& record) {
    for (const DeviceInfo& e : CopyDeviceTable(record.last.kind == DeviceKind::Tx))
        if (MacText(e.macAddress) == record.last.mac) return e;
    return std::nullopt;
}

Answer Usage(const std::string& usage) { return Answer::Fail(kErrBadCommand, "usage: " + usage); }

}  // namespace

std::string DeviceRef(const DeviceRecord& record) {
    return std::string(DeviceKindName(record.last.kind)) + ":" + std::to_string(record.number);
}

bool ReferenceIsName(const std::string& ref) { return !NumberedRef(ref) && !MacFromText(ref); }

DeviceService::DeviceService(const Settings& settings, std::function<void(const Notice&)> notify)
    : settings_(settings), notify_(std::move(notify)) {
    InventoryOptions options;
    options.offlineAfterScans = settings.offlineAfterScans;
    std::string notice;
    inventory_ = Inventory::Open(settings.inventoryPath, options, &notice);
    if (!notice.empty()) ServerLog("note: " + notice);
    if (inventory_->readOnly()) ServerLog("note: inventory " + inventory_->path() + " is read-only: recording is off");
    // Only what happens from now on is pushed.
    lastEventId_ = newestEventId();
}

int64_t DeviceService::newestEventId() {
    const std::vector<EventRecord> newest = inventory_->events({}, 1);
    return newest.empty() ? 0 : newest.back().id;
}

DeviceService::Resolved DeviceService::resolve(const std::string& ref) {
    if (const auto numbered = NumberedRef(ref)) {
        DeviceFilter filter;
        filter.kind = numbered->first;
        for (DeviceRecord& d : inventory_->devices(filter))
            if (d.number == numbered->second) return {std::move(d), 0, {}};
        return {std::nullopt, kErrNotFound, "no device " + ref};
    }
    if (const auto mac = MacFromText(ref)) {
        if (auto d = inventory_->device(*mac)) return {std::move(d), 0, {}};
        return {std::nullopt, kErrNotFound, "no device with MAC " + *mac};
    }
    std::optional<DeviceRecord> found;
    for (DeviceRecord& d : inventory_->devices()) {
        if (d.last.name != ref) continue;
        if (found)
            return {std::nullopt, kErrAmbiguous,
                    "more than one device is named " + QuotedLineText(ref) + ": use tx:N, rx:N or the MAC"};
        found = std::move(d);
    }
    if (!found) return {std::nullopt, kErrNotFound, "no device named " + QuotedLineText(ref)};
    return {std::move(found), 0, {}};
}

std::unordered_map<int, const DeviceRecord*> SourcesByGroup(const std::vector<DeviceRecord>& devices) {
    std::unordered_map<int, const DeviceRecord*> sources;
    for (const DeviceRecord& d : devices) {
        if (d.last.kind != DeviceKind::Tx) continue;
        const auto [it, added] = sources.try_emplace(d.last.groupId, &d);
        if (!added && d.online && !it->second->online) it->second = &d;
    }
    return sources;
}

std::optional<DeviceRecord> DeviceService::txForGroup(int group) {
    DeviceFilter filter;
    filter.kind = DeviceKind::Tx;
    const std::vector<DeviceRecord> txs = inventory_->devices(filter);
    const auto sources = SourcesByGroup(txs);
    const auto found = sources.find(group);
    if (found == sources.end()) return std::nullopt;
    return *found->second;
}

std::string DeviceService::txRefForGroup(int group) {
    const auto tx = txForGroup(group);
    return tx ? refOf(*tx) : "none";
}

std::vector<DeviceRecord> DeviceService::devices() { return inventory_->devices(); }

std::optional<DeviceRecord> DeviceService::device(const std::string& mac) { return inventory_->device(mac); }

Json DeviceService::deviceState(const DeviceRecord& d) const {
    return {{"number", d.number},      {"ref", refOf(d)},
            {"mac", d.last.mac},       {"kind", DeviceKindName(d.last.kind)},
            {"name", d.last.name},     {"ip", d.last.ip},
            {"group", d.last.groupId}, {"id", d.last.deviceId},
            {"online", d.online},      {"lastSeen", d.lastSeen},
            {"firmware", d.firmware}};
}

Json DeviceService::deviceJson(const DeviceRecord& d) const {
    return {{"ref", refOf(d)},
            {"mac", d.last.mac},
            {"kind", DeviceKindName(d.last.kind)},
            {"name", d.last.name},
            {"ip", d.last.ip},
            {"groupId", d.last.groupId},
            {"deviceId", d.last.deviceId},
            {"online", d.online},
            {"firmware", d.firmware},
            {"lastSeen", d.lastSeen}};
}

std::string DeviceService::deviceLine(const DeviceRecord& d) const {
    return refOf(d) + " " + d.last.mac + " " + (d.online ? "online" : "offline") + " " + d.last.ip +
           " group=" + std::to_string(d.last.groupId) + " id=" + std::to_string(d.last.deviceId) + " " +
           QuotedLineText(d.last.name);
}

bool DeviceService::SendsToDevices(const std::vector<std::string>& words) {
    const ServerCommand* command = FindServerCommand(words);
    return command && command->sendsToDevices;
}

bool DeviceService::NeedsNoDevice(const std::vector<std::string>& words) {
    const ServerCommand* command = FindServerCommand(words);
    return command && command->needsNoDevice;
}

Answer DeviceService::run(const std::vector<std::string>& words, const std::stop_token& stop) {
    const CommandStep step = begin(words);
    for (;;)
        if (auto answer = step(stop)) return std::move(*answer);
}

CommandStep DeviceService::begin(const std::vector<std::string>& words) {
    CommandStep step;
    const ServerCommand* command = FindServerCommand(words);
    if (command && command->handler) {
        step = command->handler(*this, words);
    } else {
        const std::string family = words.empty() ? std::string() : CommandFamilyUsage(words[0]);
        Answer refused = !family.empty() ? Usage(family)
                         : words.empty() ? Answer::Fail(kErrBadCommand, "no command (try help)")
                                         : Answer::Fail(kErrBadCommand,
                                                        "unknown command " + QuotedLineText(words[0]) + " (try help)");
        step = [refused](const std::stop_token&) -> std::optional<Answer> { return refused; };
    }
    return [step = std::move(step)](const std::stop_token& stop) -> std::optional<Answer> {
        try {
            return step(stop);
        } catch (const InventoryError& e) {
            return Answer::Fail(kErrInternal, std::string("inventory: ") + e.what());
        }
    };
}

bool DeviceService::scan(const std::stop_token& stop) {
    // Commands find devices in these tables: a scan that gives way to one must not leave them
    // half filled.
    // A scan that gave way to a command left replies on their way, sent before the command changed
    // a device: filed now, they would record it as it was.
    IptvDiscardReplies(lateReplies_, stop);
    if (stop.stop_requested()) return false;
    const std::vector<DeviceInfo> tx = CopyDeviceTable(true), rx = CopyDeviceTable(false);
    IptvClearDeviceTable(1);
    IptvClearDeviceTable(0);
    const int queries = IptvScanDevices(2, kScanTimeMs, stop);
    if (stop.stop_requested() || queries == 0) {
        IptvReplaceDeviceTable(1, tx.data(), static_cast<int>(tx.size()));
        IptvReplaceDeviceTable(0, rx.data(), static_cast<int>(rx.size()));
        if (queries > 0) lateReplies_ = std::chrono::steady_clock::now() + kLateReplyWindow;
        if (stop.stop_requested()) return false;
        // Recorded, a scan that asked nobody would mark the whole fleet offline. Said once, not
        // every scan interval.
        if (!scanUnsent_) ServerLog("scan failed: the query could not be sent; nothing recorded until it can");
        scanUnsent_ = true;
        return true;
    }
    if (scanUnsent_) ServerLog("scans reach the network again");
    scanUnsent_ = false;
    std::vector<SeenDevice> seen;
    for (const DeviceInfo& e : CopyDeviceTable(true)) seen.push_back(SeenDeviceFrom(e));
    for (const DeviceInfo& e : CopyDeviceTable(false)) seen.push_back(SeenDeviceFrom(e));
    try {
        inventory_->recordScan(seen, ScanCoverage{}, Origin::Server);
    } catch (const InventoryError& e) {
        ServerLog(std::string("scan not recorded: ") + e.what());
    }
    if (scanned_) scanned_();
    return true;
}

void DeviceService::pollEvents() {
    std::vector<EventRecord> events;
    EventFilter after;
    after.afterId = lastEventId_;
    try {
        events = inventory_->events(after);
        if (!events.empty()) lastEventId_ = events.back().id;
        noticesOf(events, notify_);
    } catch (const InventoryError& e) {
        ServerLog(std::string("cannot read events: ") + e.what());
    }
}

Replay DeviceService::replay(int64_t seq, size_t limit) {
    Replay replay;
    EventFilter after;
    after.afterId = seq;
    // The newest limit + 1: one more than the limit means some are missing.
    const std::vector<EventRecord> events = inventory_->events(after, limit + 1);
    replay.seq = events.empty() ? std::max(seq, newestEventId()) : events.back().id;
    if (events.size() > limit) {
        replay.tooMany = true;
        return replay;
    }
    noticesOf(events, [&replay](const Notice& n) { replay.notices.push_back(n); });
    return replay;
}

void DeviceService::noticesOf(const std::vector<EventRecord>& events, const std::function<void(const Notice&)>& out) {
    for (const EventRecord& e : events) {
        const auto record = inventory_->device(e.mac);
        const std::string ref = record ? refOf(*record) : e.mac;
        Notice n;
        switch (e.kind) {
            case EventKind::SeenFirst:
            case EventKind::Online:
            case EventKind::Offline: {
                const std::string sign = e.kind == EventKind::Offline ? "-" : "+";
                n.words = {"endpoint", sign, ref};
                n.data = {{"notify", "endpoint"}, {"online", sign == "+"}, {"ref", ref}, {"mac", e.mac}};
                break;
            }
            case EventKind::Renamed:
                n.words = {"name", ref, QuotedLineText(e.newValue)};
                n.data = {{"notify", "name"}, {"ref", ref}, {"mac", e.mac}, {"name", e.newValue}};
                break;
            case EventKind::Routed: {
                if (!record) continue;
                if (record->last.kind == DeviceKind::Tx) {
                    transmitterRegrouped(e, ref, out);
                    continue;
                }
                const int group = DecimalTextLow16(e.newValue);
                const std::string tx = txRefForGroup(group);
                n.words = {"route", ref, tx};
                n.data = {{"notify", "route"}, {"rx", ref}, {"tx", tx}, {"groupId", group}, {"mac", e.mac}};
                break;
            }
            case EventKind::AddressChanged:
            case EventKind::DeviceIdChanged: {
                const std::string key = e.kind == EventKind::AddressChanged ? "ip" : "device-id";
                n.words = {"config", ref, key, LineWord(e.newValue)};
                n.data = {{"notify", "config"}, {"ref", ref}, {"key", key}, {"value", e.newValue}, {"mac", e.mac}};
                break;
            }
            case EventKind::SettingChanged: {
                const auto equals = e.newValue.find('=');
                if (equals == std::string::npos) continue;
                const std::string key = e.newValue.substr(0, equals), value = e.newValue.substr(equals + 1);
                n.words = {"config", ref, LineWord(key), key == "name" ? QuotedLineText(value) : LineWord(value)};
                n.data = {{"notify", "config"}, {"ref", ref}, {"key", key}, {"value", value}};
                break;
            }
            case EventKind::Upgraded:
            case EventKind::UpgradeFailed: {
                // The log holds outcomes only: how far a failed upgrade got is not known.
                const bool done = e.kind == EventKind::Upgraded;
                const std::string state = done ? "done" : "failed";
                n.words = {"fw", ref, state, done ? "100" : "-"};
                n.data = {{"notify", "fw"}, {"ref", ref},         {"mac", e.mac},
                          {"state", state}, {"percent", nullptr}, {"detail", e.newValue}};
                if (done) n.data["percent"] = 100;
                break;
            }
            default: continue;
        }
        n.data["origin"] = OriginName(e.origin);
        n.data["seq"] = e.id;
        n.seq = e.id;
        out(n);
    }
}

// A transmitter's group is its receivers' source: those of the old group lost it (to none or another
// transmitter), those of the new one now show it. The transmitter's own change comes first.
void DeviceService::transmitterRegrouped(const EventRecord& e, const std::string& ref,
                                         const std::function<void(const Notice&)>& out) {
    const auto stamp = [&](Notice& n) {
        n.data["origin"] = OriginName(e.origin);
        n.data["seq"] = e.id;
        n.seq = e.id;
        out(n);
    };
    Notice own;
    own.words = {"config", ref, "group", LineWord(e.newValue)};
    own.data = {{"notify", "config"}, {"ref", ref}, {"key", "group"}, {"value", e.newValue}, {"mac", e.mac}};
    stamp(own);
    const int before = e.oldValue.empty() ? -1 : DecimalTextLow16(e.oldValue);
    const int after = DecimalTextLow16(e.newValue);
    DeviceFilter rx;
    rx.kind = DeviceKind::Rx;
    for (const DeviceRecord& d : inventory_->devices(rx)) {
        if (d.last.groupId != before && d.last.groupId != after) continue;
        const std::string rxRef = refOf(d), tx = txRefForGroup(d.last.groupId);
        Notice n;
        n.words = {"route", rxRef, tx};
        n.data = {{"notify", "route"},         {"rx", rxRef},       {"tx", tx},
                  {"groupId", d.last.groupId}, {"mac", d.last.mac}, {"cause", ref}};
        stamp(n);
    }
}

Answer DeviceService::deviceList(const std::vector<std::string>& words) {
    DeviceFilter filter;
    for (size_t k = 2; k < words.size(); ++k) {
        if (words[k] == "tx")
            filter.kind = DeviceKind::Tx;
        else if (words[k] == "rx")
            filter.kind = DeviceKind::Rx;
        else if (words[k] == "online")
            filter.online = true;
        else if (words[k] == "offline")
            filter.online = false;
        else
            return Usage("device list [tx|rx] [online|offline]");
    }
    Answer a;
    a.data["devices"] = Json::array();
    for (const DeviceRecord& d : inventory_->devices(filter)) {
        a.lines.push_back(deviceLine(d));
        a.data["devices"].push_back(deviceJson(d));
    }
    a.message = std::to_string(a.lines.size()) + " devices";
    return a;
}

Answer DeviceService::deviceGet(const std::vector<std::string>& words) {
    if (words.size() != 3) return Usage("device get REF");
    const Resolved r = resolve(words[2]);
    if (!r.record) return Answer::Fail(r.error, r.why);
    Answer a;
    a.lines.push_back(deviceLine(*r.record));
    a.data["device"] = deviceJson(*r.record);
    return a;
}

Answer DeviceService::matrixGet(const std::vector<std::string>& words) {
    std::vector<DeviceRecord> rxs;
    if (words.size() == 2) {
        DeviceFilter filter;
        filter.kind = DeviceKind::Rx;
        rxs = inventory_->devices(filter);
    }
    for (size_t k = 2; k < words.size(); ++k) {
        Resolved r = resolve(words[k]);
        if (!r.record) return Answer::Fail(r.error, r.why);
        if (r.record->last.kind != DeviceKind::Rx)
            return Answer::Fail(kErrBadCommand, LineWord(words[k]) + " is not a receiver");
        rxs.push_back(std::move(*r.record));
    }
    Answer a;
    a.data["routes"] = Json::array();
    for (const DeviceRecord& rx : rxs) {
        const std::string tx = txRefForGroup(rx.last.groupId);
        a.lines.push_back(refOf(rx) + " " + tx);
        a.data["routes"].push_back({{"rx", refOf(rx)}, {"tx", tx}, {"groupId", rx.last.groupId}});
    }
    return a;
}

void DeviceService::recordRouting(const RoutingUpdateReport& report) {
    std::vector<EventRecord> events = RoutingEvents(report, Origin::Server);
    if (events.empty()) return;
    try {
        inventory_->recordEvents(std::move(events));
    } catch (const InventoryError& e) {
        ServerLog(std::string("not recorded: ") + e.what());
    }
}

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

CommandStep DeviceService::routeSteps(std::vector<RouteOrder> orders, std::vector<RouteFailure> refused, bool salvo) {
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
    const QX_Xml_Parse store(settings_.modeStorePath);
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
            const QX_Xml_Parse store(settings_.modeStorePath);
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
    const auto entry = TableEntry(*r.record);
    if (!entry) return Answer::Fail(kErrNotFound, LineWord(words[2]) + " was not seen by the last scan");
    RoutingRow row = RoutingRowFor(*entry);
    row.name = text;
    const bool isTx = r.record->last.kind == DeviceKind::Tx;
    const RoutingUpdateReport report = RunRoutingUpdate(isTx ? std::vector{row} : std::vector<RoutingRow>{},
                                                        isTx ? std::vector<RoutingRow>{} : std::vector{row},
                                                        CopyDeviceTable(true), CopyDeviceTable(false));
    recordRouting(report);
    if (report.failed) return Answer::Fail(kErrDevice, refOf(*r.record) + " did not accept the name");
    return {};
}

Answer DeviceService::reboot(const std::vector<std::string>& words) {
    if (words.size() != 2) return Usage("reboot REF");
    const Resolved r = resolve(words[1]);
    if (!r.record) return Answer::Fail(r.error, r.why);
    const auto entry = TableEntry(*r.record);
    if (!entry) return Answer::Fail(kErrNotFound, LineWord(words[1]) + " was not seen by the last scan");
    const DirectFamily family = r.record->last.kind == DeviceKind::Tx ? DirectFamily::Tx : DirectFamily::Rx;
    if (!RunRestart(family, RestartKind::Reboot, entry->ipAddress).accepted)
        return Answer::Fail(kErrDevice, refOf(*r.record) + " did not accept the reboot");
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

Answer DeviceService::status() {
    Answer a;
    // Read first: what follows reflects at least every event up to it, so a client that goes on
    // with "notify since" misses nothing (it may see a change it already has).
    const int64_t seq = newestEventId();
    a.message = "seq " + std::to_string(seq);
    a.data["seq"] = seq;
    a.data["devices"] = Json::array();
    a.data["routes"] = Json::array();
    for (const DeviceRecord& d : inventory_->devices()) {
        a.lines.push_back("device " + deviceLine(d));
        a.data["devices"].push_back(deviceJson(d));
    }
    DeviceFilter rx;
    rx.kind = DeviceKind::Rx;
    for (const DeviceRecord& d : inventory_->devices(rx)) {
        const std::string tx = txRefForGroup(d.last.groupId);
        a.lines.push_back("route " + refOf(d) + " " + tx);
        a.data["routes"].push_back({{"rx", refOf(d)}, {"tx", tx}, {"groupId", d.last.groupId}});
    }
    const std::vector<std::string> names = presetNames().value_or(std::vector<std::string>{});
    for (const auto& n : names) a.lines.push_back("preset " + QuotedLineText(n));
    a.data["presets"] = names;
    return a;
}

std::optional<std::vector<std::string>> DeviceService::presetNames() const {
    std::vector<std::string> names;
    const QX_Xml_Parse store(settings_.modeStorePath);
    if (std::filesystem::exists(store.path()) && store.readXmlModeNames(names) != StoreStatus::Ok) return std::nullopt;
    return names;
}

Answer DeviceService::scanNow(const std::stop_token& stop) {
    if (!scan(stop)) return Answer::Fail(kErrBusy, "scan stopped: the server is shutting down");
    if (scanUnsent_) return Answer::Fail(kErrDevice, "scan failed: the query could not be sent; nothing recorded");
    Answer a;
    const size_t tx = CopyDeviceTable(true).size(), rx = CopyDeviceTable(false).size();
    a.message = std::to_string(tx) + " TX, " + std::to_string(rx) + " RX";
    a.data["tx"] = tx;
    a.data["rx"] = rx;
    return a;
}
