#include "restore_output.h"

#include "inventory_record.h"
#include "jobs/routing_update.h"

const DeviceInfo* FindScanned(const ScanTables& tables, const std::string& mac) {
    for (const auto* table : {&tables.tx, &tables.rx})
        for (const DeviceInfo& entry : *table)
            if (MacText(entry.macAddress) == mac) return &entry;
    return nullptr;
}

DirectFamily KindOf(const DeviceInfo& entry) {
    return entry.deviceType == kDeviceTypeTx ? DirectFamily::Tx : DirectFamily::Rx;
}

void PrintPlan(std::ostream& out, const RestorePlan& plan) {
    for (const FieldChange& change : plan.changes)
        out << "  " << FieldChangeText(change) << (change.key == "ip" ? " (then a reboot)" : "") << "\n";
    for (const std::string& note : plan.notes) out << "  note: " << note << "\n";
}

nlohmann::ordered_json ChangesJson(const RestorePlan& plan) {
    auto changes = nlohmann::ordered_json::array();
    for (const FieldChange& c : plan.changes) changes.push_back({{"key", c.key}, {"now", c.now}, {"wanted", c.wanted}});
    return changes;
}

void PrintReport(std::ostream& out, const RestoreReport& report) {
    for (const std::string& name : report.sent) out << "  ok        " << name << "\n";
    for (const std::string& name : report.failed) out << "  FAILED    " << name << "\n";
    for (const std::string& step : report.notSent) out << "  not sent  " << step << " (an earlier change failed)\n";
}

void RecordRestore(CliContext& context, const RestorePlan& plan, const RestoreReport& report) {
    RecordRoutingCommands(context, report.acceptedIdentity);
    RecordSettingWrites(context, plan.mac, report.acceptedSettings);
    if (report.net && plan.netNow && plan.netWanted)
        RecordNetUpdate(context, plan.mac, *plan.netNow, *plan.netWanted, *report.net);
}
