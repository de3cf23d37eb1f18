#include "restore_output.h"

#include "inventory_record.h"
#include "jobs/routing_update.h"
#include "protocol/text_escape.h"

const DeviceInfo* FindScanned(const ScanTables& tables, const std::string& mac) {
    return FindScannedDevice(tables.tx, tables.rx, mac);
}

void PrintPlan(std::ostream& out, const RestorePlan& plan) {
    for (const FieldChange& change : plan.changes)
        out << "  " << TerminalText(FieldChangeText(change)) << (change.key == "ip" ? " (then a reboot)" : "") << "\n";
    for (const std::string& note : plan.notes) out << "  note: " << TerminalText(note) << "\n";
}

nlohmann::ordered_json ChangesJson(const RestorePlan& plan) {
    auto changes = nlohmann::ordered_json::array();
    for (const FieldChange& c : plan.changes) changes.push_back({{"key", c.key}, {"now", c.now}, {"wanted", c.wanted}});
    return changes;
}

void PrintReport(std::ostream& out, const RestoreReport& report) {
    for (const std::string& name : report.sent) out << "  ok        " << TerminalText(name) << "\n";
    for (const std::string& name : report.failed) out << "  FAILED    " << TerminalText(name) << "\n";
    for (const std::string& step : report.notSent)
        out << "  not sent  " << TerminalText(step) << " (an earlier change failed)\n";
}

void RecordRestore(CliContext& context, const RestorePlan& plan, const RestoreReport& report) {
    RecordEvents(context, RestoreEvents(plan, report, Origin::Cli));
}
