#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "fleet_recorder.h"
#include "fleet_upgrade.h"
#include "inventory_record.h"
#include "inventory_time.h"
#include "jobs/fleet_upgrade.h"
#include "jobs/option_parse.h"
#include "jobs/routing_update.h"
#include "json_output.h"
#include "protocol/text_escape.h"
#include "scan.h"

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr auto kRedrawInterval = std::chrono::milliseconds(200);
constexpr size_t kMaxListBytes = 1 << 20;

volatile std::sig_atomic_t g_interrupted = 0;
void OnInterrupt(int) {
    g_interrupted = 1;
    std::signal(SIGINT, SIG_DFL);  // a second Ctrl-C ends the program
}

// SIGINT asks the run to stop while it lives; the previous handler comes back afterwards.
class InterruptScope {
public:
    InterruptScope() {
        g_interrupted = 0;
        m_previous = std::signal(SIGINT, OnInterrupt);
    }
    ~InterruptScope() { std::signal(SIGINT, m_previous); }
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

private:
    void (*m_previous)(int) = SIG_DFL;
};

struct Row {
    FleetUpgradeTarget target;
    std::string ip;
    std::string mac;  // empty when no scan saw it
    std::string name;
};

std::string Label(const std::string& name, const std::string& ip) { return name.empty() ? ip : name + " " + ip; }

std::vector<Row> Rows(const FleetUpgradeRequest& request, const ScanTables& tables) {
    std::vector<Row> rows;
    auto add = [&](const DeviceInfo& e, DirectFamily kind) {
        Row row;
        std::copy(e.ipAddress, e.ipAddress + 4, row.target.address.begin());
        row.target.kind = kind;
        row.ip = Ipv4Text(e.ipAddress);
        row.mac = MacText(e.macAddress);
        row.name = NameFieldText(e.name, sizeof e.name);
        row.target.label = Label(row.name, row.ip);
        rows.push_back(std::move(row));
    };
    auto seen = [&](const std::string& ip) {
        for (const Row& r : rows)
            if (r.ip == ip) return true;
        return false;
    };
    if (request.allTx)
        for (const DeviceInfo& e : tables.tx) add(e, DirectFamily::Tx);
    if (request.allRx)
        for (const DeviceInfo& e : tables.rx) add(e, DirectFamily::Rx);
    std::vector<std::string> addresses = request.addresses;
    if (!request.listFile.empty()) {
        const std::vector<std::string> listed = ReadAddressList(request.listFile);
        addresses.insert(addresses.end(), listed.begin(), listed.end());
    }
    for (const std::string& text : addresses) {
        const Ipv4 address = ParseIpv4(text, "IP");
        const std::string ip = Ipv4Text(address.data());
        if (seen(ip)) continue;
        bool found = false;
        for (const auto* table : {&tables.tx, &tables.rx})
            for (const DeviceInfo& e : *table)
                if (!found && Ipv4Text(e.ipAddress) == ip) {
                    add(e, table == &tables.tx ? DirectFamily::Tx : DirectFamily::Rx);
                    found = true;
                }
        if (found) continue;
        Row row;
        row.target.address = address;
        row.ip = ip;
        row.target.label = ip;
        rows.push_back(std::move(row));
    }
    return rows;
}

Json DeviceJson(const Row& row, const FleetUpgradeDevice& d) {
    Json j{{"ip", row.ip},
           {"mac", row.mac},
           {"name", row.name},
           {"state", FleetUpgradePhaseName(d.phase)},
           {"text", FleetUpgradeStateText(d)}};
    if (d.phase == FleetUpgradePhase::Uploading) j["percent"] = d.percent;
    if (d.phase == FleetUpgradePhase::Failed || d.phase == FleetUpgradePhase::Skipped) j["why"] = d.why;
    if (d.phase == FleetUpgradePhase::Done || d.phase == FleetUpgradePhase::Failed) {
        j["versionBefore"] = d.versionBefore;
        j["versionAfter"] = d.versionAfter;
        Json changed = Json::array();
        for (const SettingDifference& c : d.changed)
            changed.push_back({{"field", c.field}, {"before", c.before}, {"after", c.after}});
        j["changed"] = changed;
        j["restored"] = d.restored;
    }
    return j;
}

std::string DeviceLine(const Row& row, const FleetUpgradeDevice& d) {
    return TerminalText(row.target.label + "  " + FleetUpgradeStateText(d));
}

// Known devices of the kinds --all-rx / --all-tx asked for that the scan did not find: a site's
// upgrade must not end looking complete without them.
std::vector<DeviceRecord> LeftOut(CliContext& context, const FleetUpgradeRequest& request, const ScanTables& tables) {
    std::vector<DeviceRecord> left;
    if (!request.allRx && !request.allTx) return left;
    const std::optional<DeviceKind> kind =
        request.allRx && request.allTx ? std::nullopt : std::optional(request.allRx ? DeviceKind::Rx : DeviceKind::Tx);
    return KnownDevicesNotFound(context, tables, kind);
}

std::string LeftOutWhy(const DeviceRecord& d) {
    return d.online ? "not found by the scan"
                    : "not found by the scan (offline, last seen " + UtcText(d.lastSeen) + ")";
}

Json LeftOutJson(const std::vector<DeviceRecord>& left) {
    Json list = Json::array();
    for (const DeviceRecord& d : left)
        list.push_back({{"kind", DeviceKindName(d.last.kind)},
                        {"mac", d.last.mac},
                        {"name", d.last.name},
                        {"ip", d.last.ip},
                        {"why", LeftOutWhy(d)}});
    return list;
}

void PrintLeftOut(CliContext& context, const std::vector<DeviceRecord>& left) {
    if (context.json) return;
    for (const DeviceRecord& d : left)
        context.out << TerminalText(Label(d.last.name, d.last.ip)) << "  left out: " << LeftOutWhy(d) << "\n";
}

// What the user sees while the job runs: JSON events, or the terminal's block of lines redrawn in
// place. Called from the job's thread.
class Progress {
public:
    Progress(CliContext& context, const std::vector<Row>& rows)
        : m_context(context), m_rows(rows), m_devices(rows.size()) {}

    void Start() {
        if (!m_context.json && m_context.terminal) Draw(true);
    }
    void Changed(size_t i, const FleetUpgradeDevice& d) {
        std::lock_guard lock(m_mutex);
        const bool phaseChanged = d.phase != m_devices[i].phase;
        m_devices[i] = d;
        if (m_context.json) {
            if (!phaseChanged && d.percent - m_lastPercent[i] < 10 && d.percent != 100) return;
            m_lastPercent[i] = d.percent;
            Json j{{"event", "device"}};
            j.update(DeviceJson(m_rows[i], d));
            m_context.out << JsonText(j) << "\n" << std::flush;
        } else if (m_context.terminal && (phaseChanged || Clock::now() - m_lastDraw >= kRedrawInterval)) {
            Draw(false);
        }
    }
    void Note(const std::string& text) {
        std::lock_guard lock(m_mutex);
        if (m_context.json) {
            m_context.out << JsonText(Json{{"event", "note"}, {"text", text}}) << "\n" << std::flush;
            return;
        }
        if (m_context.terminal) Erase();
        m_context.err << "corvane: " << text << "\n";
        if (m_context.terminal) Draw(true);
    }
    void End() {
        std::lock_guard lock(m_mutex);
        if (!m_context.json && m_context.terminal) Erase();
    }

private:
    void Draw(bool fresh) {
        if (!fresh) m_context.err << "\033[" << m_rows.size() << "A";
        for (size_t i = 0; i < m_rows.size(); ++i)
            m_context.err << "\r\033[K" << DeviceLine(m_rows[i], m_devices[i]) << "\n";
        m_context.err << std::flush;
        m_lastDraw = Clock::now();
    }
    void Erase() {
        m_context.err << "\033[" << m_rows.size() << "A";
        for (size_t i = 0; i < m_rows.size(); ++i) m_context.err << "\r\033[K\n";
        m_context.err << "\033[" << m_rows.size() << "A" << std::flush;
    }

    CliContext& m_context;
    const std::vector<Row>& m_rows;
    std::vector<FleetUpgradeDevice> m_devices;
    std::map<size_t, int> m_lastPercent;
    std::mutex m_mutex;
    Clock::time_point m_lastDraw{};
};

void Record(CliContext& context, const FleetUpgradeRequest& request, const Row& row, const FleetUpgradeDevice& d) {
    if (auto event = FleetUpgradeEvent(row.mac, UpgradeWhat(request.imageKind, request.file), d, Origin::Cli))
        RecordEvents(context, {std::move(*event)});
}

void PrintResult(CliContext& context, const Row& row, const FleetUpgradeDevice& d) {
    if (context.json) return;
    context.out << DeviceLine(row, d) << "\n";
    for (const SettingDifference& c : d.changed) {
        const bool restored = std::find(d.restored.begin(), d.restored.end(), c.field) != d.restored.end();
        context.out << "  " << c.field << " changed: " << TerminalText(c.before) << " -> " << TerminalText(c.after)
                    << (restored ? " (written back)" : "") << "\n";
    }
}

}  // namespace

std::vector<std::string> ReadAddressList(const std::string& path) {
    std::error_code code;
    if (std::filesystem::is_directory(path, code)) throw CommandFailure("device list " + path + " is a folder");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CommandFailure("cannot open device list " + path);
    std::string text(kMaxListBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) throw CommandFailure("cannot read device list " + path);
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxListBytes) throw CommandFailure("device list " + path + " is larger than 1 MiB");
    std::vector<std::string> addresses;
    size_t lineNumber = 0, at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) continue;
        line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        // A bad line is the file's problem, not the command line's.
        try {
            ParseIpv4(line, path + " line " + std::to_string(lineNumber));
        } catch (const UsageError& e) {
            throw CommandFailure(e.what());
        }
        addresses.push_back(line);
    }
    return addresses;
}

int RunFleetUpgradeCommand(CliContext& context, const FleetUpgradeRequest& request) {
    const UpgradeImage image = *ParseUpgradeImage(request.imageKind);
    // The list file and the addresses are checked before anything is sent.
    if (!request.listFile.empty()) ReadAddressList(request.listFile);
    for (const std::string& a : request.addresses) ParseIpv4(a, "IP");

    DeviceSession session(context);
    const bool onlyTx = request.allTx && !request.allRx && request.addresses.empty() && request.listFile.empty();
    const bool onlyRx = request.allRx && !request.allTx && request.addresses.empty() && request.listFile.empty();
    const ScanTables tables = ScanDevices(context, onlyTx ? 1 : onlyRx ? 0 : 2, request.scanSeconds);
    const std::vector<Row> rows = Rows(request, tables);
    const std::vector<DeviceRecord> leftOut = LeftOut(context, request, tables);
    PrintLeftOut(context, leftOut);
    if (rows.empty()) throw CommandFailure("no device to upgrade: the scan found none of the kind asked for");
    std::vector<FleetUpgradeTarget> targets;
    for (const Row& r : rows) targets.push_back(r.target);
    if (const std::string problem = FleetUpgradeKindProblem(image, targets); !problem.empty())
        throw CommandFailure(problem + "; nothing was sent");

    if (request.dryRun) {
        int offline = 0;
        Json devices = Json::array();
        for (const Row& r : rows) {
            const bool seen = r.target.kind.has_value();
            offline += seen ? 0 : 1;
            if (context.json)
                devices.push_back({{"ip", r.ip}, {"mac", r.mac}, {"name", r.name}, {"seen", seen}});
            else
                context.out << TerminalText(r.target.label) << "  "
                            << (seen ? "would be upgraded" : "would be skipped (offline)") << "\n";
        }
        const std::string summary = std::to_string(rows.size() - static_cast<size_t>(offline)) + " to upgrade with " +
                                    std::to_string(request.image.size()) + " bytes, " + std::to_string(offline) +
                                    " offline; nothing was sent";
        if (context.json)
            context.out << JsonText(Json{{"event", "dry-run"},
                                         {"devices", devices},
                                         {"leftOut", LeftOutJson(leftOut)},
                                         {"text", summary},
                                         {"failed", Json::array()}})
                        << "\n";
        else
            context.out << summary << "\n";
        return kExitOk;
    }

    Progress progress(context, rows);
    std::stop_source stop;
    FleetUpgradeOptions options;
    options.maxFailures = request.maxFailures;
    options.restoreSettings = request.restoreSettings;
    options.stop = stop.get_token();
    options.changed = [&](size_t i, const FleetUpgradeDevice& d) { progress.Changed(i, d); };

    FleetUpgradeSummary summary;
    {
        InterruptScope interrupt;
        progress.Start();
        std::atomic<bool> finished{false};
        std::thread job([&] {
            summary = RunFleetUpgrade(image, request.image, targets, options);
            finished = true;
        });
        while (!finished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (g_interrupted && !stop.stop_requested()) {
                stop.request_stop();
                progress.Note(
                    "stopping: no further uploads; following the devices that are writing (Ctrl-C again "
                    "to quit at once)");
            }
        }
        job.join();
        progress.End();
    }

    for (size_t i = 0; i < rows.size(); ++i) {
        Record(context, request, rows[i], summary.devices[i]);
        PrintResult(context, rows[i], summary.devices[i]);
    }
    std::vector<std::string> notDone;
    for (size_t i = 0; i < rows.size(); ++i)
        if (summary.devices[i].phase != FleetUpgradePhase::Done)
            notDone.push_back("upgrade " + rows[i].ip + ": " + FleetUpgradeStateText(summary.devices[i]));
    if (context.json)
        context.out << JsonText(Json{{"event", "summary"},
                                     {"done", summary.done},
                                     {"failedCount", summary.failed},
                                     {"skipped", summary.skipped},
                                     {"stopped", summary.stopped},
                                     {"leftOut", LeftOutJson(leftOut)},
                                     {"text", summary.text()},
                                     {"failed", FailedJson(notDone)}})
                    << "\n";
    else
        context.out << summary.text() << "\n";
    return summary.allDone() ? kExitOk : kExitFailure;
}
