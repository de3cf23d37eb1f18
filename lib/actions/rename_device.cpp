#include "actions/rename_device.h"

#include "actions/table_entry.h"
#include "commands/device_table.h"
#include "protocol/text_fields.h"

RenameResult RenameDevice(bool isTx, const MacBytes& mac, std::string_view name, const RoutingSender& sender) {
    RenameResult result;
    std::string problem;
    const std::optional<std::string> checked = ParseDeviceName(name, &problem);
    if (!checked) {
        result.outcome = {mac, OutcomeKind::NotSent, "name: " + problem, NotSentReason::Rule};
        return result;
    }
    const std::optional<DeviceInfo> entry = TableEntryOf(isTx, mac);
    if (!entry) {
        result.outcome = NotInLastScan(mac);
        return result;
    }
    RoutingRow row = RoutingRowFor(*entry);
    row.name = *checked;
    const std::vector<RoutingRow> rows{row};
    RoutingUpdateOptions options;
    options.sender = sender;
    result.report = RunRoutingUpdate(isTx ? rows : std::vector<RoutingRow>{}, isTx ? std::vector<RoutingRow>{} : rows,
                                     CopyDeviceTable(true), CopyDeviceTable(false), options);
    // The MAC-addressed set commands tell no refusal from silence: a failure is no answer.
    result.outcome = {mac, result.report.failed ? OutcomeKind::NoAnswer : OutcomeKind::Accepted, {}};
    return result;
}
