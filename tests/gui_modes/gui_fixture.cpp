#include "gui_fixture.h"

#include <algorithm>
#include <chrono>

#include "base/services.h"
#include "commands/device_table.h"
#include "commands/discovery.h"
#include "loopback_session.h"
#include "message_dialogs.h"
#include "net/transport.h"
#include "netns_guard.h"
#include "protocol/record.h"

namespace guimodes {
namespace {
bool g_started = false;
}

bool NetworkReady() {
    if (!testsupport::InPrivateNetns()) return false;
    if (!g_started) {
        g_started = testsupport::StartLoopbackSession(kKey, kIv).empty();
    }
    return true;
}

void StopNetwork() {
    if (g_started) IptvNetworkDeinit();
    g_started = false;
}

std::unique_ptr<DeviceFleet> StartScannedFleet(const std::vector<SimDevice>& devices) {
    FleetOptions options;
    options.cipherKey = kKey;
    options.cipherIv = kIv;
    options.rebootDuration = std::chrono::milliseconds(0);
    auto fleet = std::make_unique<DeviceFleet>(options);
    fleet->addDevices(devices);
    std::string error;
    if (!fleet->start(&error)) return nullptr;
    IptvClearDeviceTable(1);
    IptvClearDeviceTable(0);
    IptvDecoderInit(2000);
    IptvScanDevices(2, 1000);
    fleet->clearRequestLog();
    return fleet;
}

std::vector<SimRequest> Requests(const DeviceFleet& fleet, int32_t code) {
    std::vector<SimRequest> found;
    for (SimRequest& request : fleet.requestLog())
        if (request.code == code) found.push_back(std::move(request));
    return found;
}

std::vector<int32_t> ChangeCodes(const DeviceFleet& fleet) {
    static const std::vector<int32_t> kChanges = {80, 84, 88, 92, 98, 100, 102};
    std::vector<int32_t> codes;
    for (const SimRequest& request : fleet.requestLog())
        if (std::find(kChanges.begin(), kChanges.end(), request.code) != kChanges.end()) codes.push_back(request.code);
    return codes;
}

std::string MacText(const SimMac& mac) { return SimMacText(mac); }

void AnswerBox(QList<ShownBox>* shown, int result) {
    ModalDialog::answerNext([shown, result](ModalDialog& dialog) {
        if (const auto* box = qobject_cast<MessageDialog*>(&dialog)) shown->append({box->title(), box->message()});
        return result;
    });
}

}  // namespace guimodes
