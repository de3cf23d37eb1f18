// The background scan and the scan command.
#include "device_service.h"

#include "commands/device_table.h"
#include "commands/discovery.h"
#include "fleet_recorder.h"
#include "server_log.h"
#include "service_support.h"

namespace {

// One query and a second of replies, twice: one lost reply does not count as a miss.
constexpr int kScanTimeMs = 1000;

}  // namespace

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
