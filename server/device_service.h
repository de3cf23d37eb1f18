// The device side of the server: every command that reads the inventory, the mode store or the
// device tables, or sends to a device. One object is one inventory connection, used from one thread:
// the worker's, or the reader's for the commands that need no device (QueryReader).
// Its parts: device_refs (references), device_views (answers from the inventory), device_events
// (notices), device_scans, device_actions (commands that send to devices); command_table dispatches.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "answer.h"
#include "base/settings.h"
#include "inventory.h"
#include "receiver_lock_store.h"
#include "router_slots.h"
#include "schedule_setup.h"

enum class RestartKind;  // jobs/device_restart.h

// tx:N or rx:N: the reference the line protocol and the topics take for a device.
std::string DeviceRef(const DeviceRecord& record);
// True when a reference is looked up as a device's name (not tx:N, rx:N or a MAC): a name that
// reads as one of those can only be reached by tx:N/rx:N.
bool ReferenceIsName(const std::string& ref);
// The transmitter each group's receivers show as their source: of several with the group, the first
// online one, else the first. Pointers into devices; receivers are skipped.
std::unordered_map<int, const DeviceRecord*> SourcesByGroup(const std::vector<DeviceRecord>& devices);

// The next step of a command; the answer comes with its last step.
using CommandStep = std::function<std::optional<Answer>(const std::stop_token&)>;

// What the event log still holds after a sequence number, as notices.
struct Replay {
    std::vector<Notice> notices;
    int64_t seq = 0;       // the newest event read
    bool tooMany = false;  // more than the limit: none are given
    std::string failed;    // why the log could not be read
};

class ModeStore;

class DeviceService {
public:
    // Throws InventoryError when the inventory cannot be opened.
    DeviceService(const Settings& settings, std::function<void(const Notice&)> notify);

    // Commands that send to devices: the background scan gives way to them (the command table says).
    static bool SendsToDevices(const std::vector<std::string>& words);
    // Commands answered from the inventory and the mode store alone (the command table says).
    static bool NeedsNoDevice(const std::vector<std::string>& words);
    // One command line already split; words[0] is the command.
    Answer run(const std::vector<std::string>& words, const std::stop_token& stop);
    // The same in steps of at most one device exchange (routes to several receivers), so that the
    // worker can serve other sessions between them.
    CommandStep begin(const std::vector<std::string>& words);
    // Notices of the events after `seq`, at most `limit` of them.
    Replay replay(int64_t seq, size_t limit);
    const Settings& settings() const { return settings_; }
    // The background scan; false when it was stopped before its end: nothing is recorded and the
    // device tables are what they were before it. A scan whose query could not be sent ends the same
    // way but counts as finished.
    bool scan(const std::stop_token& stop);
    // Pushes every inventory event newer than the last one pushed, whoever recorded it.
    void pollEvents();
    // Called on the worker after each scan that ran to its end.
    void onScanned(std::function<void()> scanned) { scanned_ = std::move(scanned); }

    // For the MQTT bridge, on the worker too.
    std::vector<DeviceRecord> devices();
    std::optional<DeviceRecord> device(const std::string& mac);
    // The online transmitter with this group id, else an offline one.
    std::optional<DeviceRecord> txForGroup(int group);
    // number, ref, mac, kind, name, ip, group, id, online, lastSeen (ms since the epoch), firmware.
    Json deviceState(const DeviceRecord& record) const;
    // The mode store's presets (none before the first is saved); nullopt when it cannot be read.
    std::optional<std::vector<std::string>> presetNames() const;

    // Schedule entries (device_schedules.cpp), on the worker. Without a setup the schedule commands
    // are refused.
    void setSchedules(ScheduleSetup setup) { schedules_ = std::move(setup); }
    // Called after an entry was added, deleted, enabled or disabled.
    void onSchedulesChanged(std::function<void()> changed) { schedulesChanged_ = std::move(changed); }
    struct ScheduledRun {
        std::string name, preset;
        std::chrono::sys_seconds due;
    };
    struct ScheduleRound {
        std::vector<ScheduledRun> runs;  // recorded as handled already: run each once
        std::optional<std::chrono::sys_seconds> nextWake;
    };
    // What is due by the schedules' clock; runs missed beyond the grace are recorded and told.
    ScheduleRound scheduleRound();
    // Recalls the run's preset a device a step, then records the outcome and tells it.
    CommandStep scheduleRun(const ScheduledRun& run);
    // Every entry, by name.
    std::vector<struct ScheduleEntry> schedules();
    // enable/disable by name, as `schedule enable|disable NAME` does.
    Answer setScheduleEnabled(const std::string& name, bool enabled);
    // For the router listener, on the worker (device_router.cpp).
    struct RouterView {
        RouterSlots slots;
        std::vector<RouterDevice> devices;
        std::vector<ReceiverLock> locks;
    };
    // The devices by router slot, slots given to new devices first; the locks.
    RouterView routerView();
    // Routes receivers as a router client: a lock held by `holder` does not refuse it.
    CommandStep routeAs(const std::string& holder, const std::vector<std::pair<std::string, std::string>>& rxTxMacs);
    // A router client's lock request on a receiver; the error, empty when done.
    enum class LockAction { Take, Release, Force };
    // Who the next `lock set` is for ("web ann"); empty: the line protocol. Set around one step.
    void actAs(std::string owner) { actor_ = std::move(owner); }
    std::string lockAs(const ReceiverLock& who, LockAction action);

private:
    friend struct CommandHandlers;  // the command table's handlers
    Answer deviceList(const std::vector<std::string>& words);
    Answer deviceGet(const std::vector<std::string>& words);
    Answer matrixGet(const std::vector<std::string>& words);
    CommandStep matrixSet(const std::vector<std::string>& words);
    CommandStep matrixSalvo(const std::vector<std::string>& words);
    Answer preset(const std::vector<std::string>& words);
    // Sends one device's row of the preset a step.
    Answer presetPlan(const ModeStore& store, const std::string& name);
    // everyField: send every field the rows set, not only what differs from the tables.
    CommandStep presetRecall(const std::string& name, bool everyField = false);
    Answer nameSet(const std::vector<std::string>& words);
    Answer reboot(const std::vector<std::string>& words);
    Answer factoryReset(const std::vector<std::string>& words);
    Answer restart(const std::string& ref, RestartKind kind);
    Answer config(const std::vector<std::string>& words, const std::stop_token& stop);
    void keepTableEntry(const DeviceInfo& entry, const std::vector<struct SettingEdit>& edits);
    Answer status();
    Answer schedule(const std::vector<std::string>& words);
    Answer scheduleAdd(const std::vector<std::string>& words);
    Answer scheduleNext();
    void schedulesChanged(const std::string& name, const std::string& change);
    Answer lock(const std::vector<std::string>& words);
    // Why the receiver takes no route from `holder` ("locked by OWNER"); empty when it does.
    std::string lockRefusal(const DeviceRecord& rx, const std::string& holder);
    void lockChanged(const DeviceRecord& rx, const std::optional<ReceiverLock>& lock);
    Answer scanNow(const std::stop_token& stop);

    struct Resolved {
        std::optional<DeviceRecord> record;
        int error = 0;
        std::string why;
    };
    Resolved resolve(const std::string& ref);
    std::string refOf(const DeviceRecord& record) const { return DeviceRef(record); }
    std::string txRefForGroup(int group);
    // Every group's source, read once: a whole fleet's routes would read the transmitters per receiver.
    std::function<std::string(int)> txRefsByGroup();
    struct RouteFailure {
        std::string rx, tx;
        int error = 0;
        std::string why;
    };
    // Routes the receivers to the transmitter's group; returns those that failed.
    std::vector<RouteFailure> route(const DeviceRecord& tx, const std::vector<DeviceRecord>& rxs);
    // Routes one receiver a step, then answers; `refused` (references that do not resolve) are
    // answered at once and nothing is sent.
    struct RouteOrder {
        DeviceRecord tx, rx;
    };
    // Receivers locked against `holder` join `refused`.
    CommandStep routeSteps(std::vector<RouteOrder> orders, std::vector<RouteFailure> refused, bool salvo,
                           const std::string& holder = {});
    // The event log's newest id, 0 when it is empty.
    int64_t newestEventId();
    void noticesOf(const std::vector<EventRecord>& events, const std::function<void(const Notice&)>& out);
    void transmitterRegrouped(const EventRecord& e, const std::string& ref,
                              const std::function<void(const Notice&)>& out);
    // What the devices took and what they did not, into the event log.
    void recordRouting(const struct RoutingUpdateReport& report);
    // With the device's router index ("router=N", "router=-" before the listener gave it one).
    Json deviceJson(const DeviceRecord& record, const RouterSlots& slots) const;
    std::string deviceLine(const DeviceRecord& record, const RouterSlots& slots) const;
    RouterSlots routerSlots();
    // The device's router index, none before the router listener gave it one.
    std::optional<int> routerIndex(const DeviceRecord& record, const RouterSlots& slots) const;

    Settings settings_;
    std::unique_ptr<Inventory> inventory_;
    std::function<void(const Notice&)> notify_;
    std::function<void()> scanned_;
    // Replies to the query of the last scan that gave way may arrive until then.
    std::chrono::steady_clock::time_point lateReplies_{};
    bool scanUnsent_ = false;  // the last scan's query could not be sent
    int64_t lastEventId_ = 0;
    std::optional<ScheduleSetup> schedules_;
    std::function<void()> schedulesChanged_;
    std::string actor_;
};
