#include "jobs/device_settings.h"

#include <cstring>
#include <functional>

#include "commands/direct_command.h"
#include "commands/rx_direct.h"
#include "commands/tx_direct.h"

namespace {

template <class S>
struct ReadStep {
    const char* name;
    int (*run)(const uint8_t* target, S& settings);
};

// The page's reads, in its order.
const ReadStep<TxDeviceSettings> kTxReads[] = {
    {"deviceName",
     [](const uint8_t* t, TxDeviceSettings& s) { return IptvTxDirectGetDeviceName(t, s.deviceName.data()); }},
    {"dhcpMode", [](const uint8_t* t, TxDeviceSettings& s) { return IptvTxDirectGetDhcpMode(t, &s.dhcpMode); }},
    {"ipSetup", [](const uint8_t* t, TxDeviceSettings& s) { return IptvTxDirectGetIpAddress(t, s.ipSetup.data()); }},
    {"groupId", [](const uint8_t* t, TxDeviceSettings& s) { return IptvTxDirectGetGroupId(t, &s.groupId); }},
    {"uartBaudrate",
     [](const uint8_t* t, TxDeviceSettings& s) { return IptvTxDirectGetUartBaudrate(t, &s.uartBaudrate); }},
    {"fHdKBitrate",
     [](const uint8_t* t, TxDeviceSettings& s) { return IptvTxDirectGetVideoBitrate(t, 0, &s.fHdKBitrate); }},
    {"hdKBitrate",
     [](const uint8_t* t, TxDeviceSettings& s) { return IptvTxDirectGetVideoBitrate(t, 1, &s.hdKBitrate); }},
    {"sdKBitrate",
     [](const uint8_t* t, TxDeviceSettings& s) { return IptvTxDirectGetVideoBitrate(t, 2, &s.sdKBitrate); }},
    {"streamOutputPath",
     [](const uint8_t* t, TxDeviceSettings& s) { return IptvTxDirectGetStreamOutputPath(t, &s.streamOutputPath); }},
    {"downscale",
     [](const uint8_t* t, TxDeviceSettings& s) {
         return IptvTxDirectGetDownscaleMode(t, &s.fullHdDownscale, &s.hdDownscale);
     }},
    {"macAddress",
     [](const uint8_t* t, TxDeviceSettings& s) { return IptvTxDirectGetMacAddress(t, s.macAddress.data()); }},
    {"firmwareVersion",
     [](const uint8_t* t, TxDeviceSettings& s) {
         uint8_t versions[64];
         const int result = IptvTxDirectGetFirmwareVersion(t, versions);
         if (result == 0) {
             std::memcpy(s.txFirmwareVersion.data(), versions, 32);
             std::memcpy(s.encoderFirmwareVersion.data(), versions + 32, 32);
         }
         return result;
     }},
    {"streamingMode",
     [](const uint8_t* t, TxDeviceSettings& s) { return IptvTxDirectGetStreamingMode(t, &s.streamingMode); }},
};

const ReadStep<RxDeviceSettings> kRxReads[] = {
    {"dhcpMode", [](const uint8_t* t, RxDeviceSettings& s) { return IptvRxDirectGetDhcpMode(t, &s.dhcpMode); }},
    {"ipSetup", [](const uint8_t* t, RxDeviceSettings& s) { return IptvRxDirectGetIpAddress(t, s.ipSetup.data()); }},
    {"groupId", [](const uint8_t* t, RxDeviceSettings& s) { return IptvRxDirectGetGroupId(t, &s.groupId); }},
    {"uartBaudrate",
     [](const uint8_t* t, RxDeviceSettings& s) { return IptvRxDirectGetUartBaudrate(t, &s.uartBaudrate); }},
    {"screenMode", [](const uint8_t* t, RxDeviceSettings& s) { return IptvRxDirectGetScreenMode(t, &s.screenMode); }},
    {"macAddress",
     [](const uint8_t* t, RxDeviceSettings& s) { return IptvRxDirectGetMacAddress(t, s.macAddress.data()); }},
    {"deviceName",
     [](const uint8_t* t, RxDeviceSettings& s) { return IptvRxDirectGetDeviceName(t, s.deviceName.data()); }},
    {"txIpAddress",
     [](const uint8_t* t, RxDeviceSettings& s) { return IptvRxDirectGetTxIpAddress(t, s.txIpAddress.data()); }},
    {"infoDisplayMode",
     [](const uint8_t* t, RxDeviceSettings& s) { return IptvRxDirectGetInfoDisplayMode(t, &s.infoDisplayMode); }},
    {"firmwareVersion",
     [](const uint8_t* t, RxDeviceSettings& s) { return IptvRxDirectGetFirmwareVersion(t, s.firmwareVersion.data()); }},
    {"streamingMode",
     [](const uint8_t* t, RxDeviceSettings& s) { return IptvRxDirectGetStreamingMode(t, &s.streamingMode); }},
};

// A read that gets no answer at all ends the run: a device that is away would cost every later
// read its full wait too. The reads not made count as failed.
template <class S, size_t N>
std::vector<std::string> RunReads(const ReadStep<S> (&steps)[N], const uint8_t* target, S& settings,
                                  const std::stop_token& stop) {
    std::vector<std::string> failed;
    for (size_t i = 0; i < N; ++i) {
        if (stop.stop_requested()) break;
        if (steps[i].run(target, settings) == 0) continue;
        failed.emplace_back(steps[i].name);
        if (DirectLastRunUnanswered()) {
            for (size_t rest = i + 1; rest < N; ++rest) failed.emplace_back(steps[rest].name);
            break;
        }
    }
    return failed;
}

struct WriteStep {
    const char* name;
    const char* field;  // the record's field the command writes
    bool differs;
    std::function<int()> run;
};

SettingsWriteReport RunWrites(const std::vector<WriteStep>& steps, const char* nameCommand,
                              const std::function<void()>& nameWritten) {
    SettingsWriteReport report;
    for (const WriteStep& step : steps) {
        if (!step.differs) continue;
        if (step.run() != 0) {
            report.failed = step.name;
            report.failedField = step.field;
            return report;
        }
        report.sent.emplace_back(step.name);
        if (std::strcmp(step.name, nameCommand) == 0) {
            report.nameWritten = true;
            if (nameWritten) nameWritten();
        }
    }
    return report;
}

}  // namespace

std::vector<std::string> ReadTxDeviceSettings(const uint8_t t[4], TxDeviceSettings& s, const std::stop_token& stop) {
    return RunReads(kTxReads, t, s, stop);
}

std::vector<std::string> ReadRxDeviceSettings(const uint8_t t[4], RxDeviceSettings& s, const std::stop_token& stop) {
    return RunReads(kRxReads, t, s, stop);
}

size_t SettingsReadCount(DirectFamily family) {
    return family == DirectFamily::Tx ? std::size(kTxReads) : std::size(kRxReads);
}

SettingsWriteReport WriteTxDeviceSettings(const uint8_t t[4], const TxDeviceSettings& have, const TxDeviceSettings& w,
                                          const std::function<void()>& nameWritten) {
    return RunWrites(
        {
            {"IptvTxDirectSetDhcpMode", "dhcpMode", w.dhcpMode != have.dhcpMode,
             [&] { return IptvTxDirectSetDhcpMode(t, w.dhcpMode); }},
            {"IptvTxDirectSetStreamOutputPath", "streamOutputPath", w.streamOutputPath != have.streamOutputPath,
             [&] { return IptvTxDirectSetStreamOutputPath(t, w.streamOutputPath); }},
            {"IptvTxDirectSetUartBaudrate", "uartBaudrate", w.uartBaudrate != have.uartBaudrate,
             [&] { return IptvTxDirectSetUartBaudrate(t, w.uartBaudrate); }},
            {"IptvTxDirectSetGroupId", "groupId", w.groupId != have.groupId,
             [&] { return IptvTxDirectSetGroupId(t, w.groupId); }},
            {"IptvTxDirectSetDownscaleMode", "fullHdDownscale", w.fullHdDownscale != have.fullHdDownscale,
             [&] { return IptvTxDirectSetDownscaleMode(t, 0, static_cast<uint8_t>(w.fullHdDownscale)); }},
            {"IptvTxDirectSetDownscaleMode", "hdDownscale", w.hdDownscale != have.hdDownscale,
             [&] { return IptvTxDirectSetDownscaleMode(t, 1, static_cast<uint8_t>(w.hdDownscale)); }},
            {"IptvTxDirectSetVideoBitrate", "fHdKBitrate", w.fHdKBitrate != have.fHdKBitrate,
             [&] { return IptvTxDirectSetVideoBitrate(t, 0, w.fHdKBitrate); }},
            {"IptvTxDirectSetVideoBitrate", "hdKBitrate", w.hdKBitrate != have.hdKBitrate,
             [&] { return IptvTxDirectSetVideoBitrate(t, 1, w.hdKBitrate); }},
            {"IptvTxDirectSetVideoBitrate", "sdKBitrate", w.sdKBitrate != have.sdKBitrate,
             [&] { return IptvTxDirectSetVideoBitrate(t, 2, w.sdKBitrate); }},
            {"IptvTxDirectSetIpAddress", "ipSetup", w.ipSetup != have.ipSetup,
             [&] { return IptvTxDirectSetIpAddress(t, w.ipSetup.data()); }},
            {"IptvTxDirectSetMacAddress", "macAddress", w.macAddress != have.macAddress,
             [&] { return IptvTxDirectSetMacAddress(t, w.macAddress.data()); }},
            {"IptvTxDirectSetDeviceName", "deviceName", w.deviceName != have.deviceName,
             [&] { return IptvTxDirectSetDeviceName(t, w.deviceName.data()); }},
            {"IptvTxDirectSetStreamingMode", "streamingMode", w.streamingMode != have.streamingMode,
             [&] { return IptvTxDirectSetStreamingMode(t, w.streamingMode); }},
        },
        "IptvTxDirectSetDeviceName", nameWritten);
}

SettingsWriteReport WriteRxDeviceSettings(const uint8_t t[4], const RxDeviceSettings& have, const RxDeviceSettings& w,
                                          const std::function<void()>& nameWritten) {
    return RunWrites(
        {
            {"IptvRxDirectSetDhcpMode", "dhcpMode", w.dhcpMode != have.dhcpMode,
             [&] { return IptvRxDirectSetDhcpMode(t, w.dhcpMode); }},
            {"IptvRxDirectSetScreenMode", "screenMode", w.screenMode != have.screenMode,
             [&] { return IptvRxDirectSetScreenMode(t, w.screenMode); }},
            {"IptvRxDirectSetUartBaudrate", "uartBaudrate", w.uartBaudrate != have.uartBaudrate,
             [&] { return IptvRxDirectSetUartBaudrate(t, w.uartBaudrate); }},
            {"IptvRxDirectSetGroupId", "groupId", w.groupId != have.groupId,
             [&] { return IptvRxDirectSetGroupId(t, w.groupId); }},
            {"IptvRxDirectSetIpAddress", "ipSetup", w.ipSetup != have.ipSetup,
             [&] { return IptvRxDirectSetIpAddress(t, w.ipSetup.data()); }},
            {"IptvRxDirectSetMacAddress", "macAddress", w.macAddress != have.macAddress,
             [&] { return IptvRxDirectSetMacAddress(t, w.macAddress.data()); }},
            {"IptvRxDirectSetDeviceName", "deviceName", w.deviceName != have.deviceName,
             [&] { return IptvRxDirectSetDeviceName(t, w.deviceName.data()); }},
            {"IptvRxDirectSetInfoDisplayMode", "infoDisplayMode", w.infoDisplayMode != have.infoDisplayMode,
             [&] { return IptvRxDirectSetInfoDisplayMode(t, w.infoDisplayMode); }},
            {"IptvRxDirectSetStreamingMode", "streamingMode", w.streamingMode != have.streamingMode,
             [&] { return IptvRxDirectSetStreamingMode(t, w.streamingMode); }},
        },
        "IptvRxDirectSetDeviceName", nameWritten);
}

DeviceStatus ReadTxStatus(const uint8_t t[4]) {
    DeviceStatus s;
    s.ok = IptvTxDirectGetLanStatus(t, &s.lanStatus) == 0 && IptvTxDirectGetVideoLockMode(t, &s.videoLockMode) == 0 &&
           IptvTxDirectGetVideoHdcpMode(t, &s.videoHdcpMode) == 0;
    if (!s.ok) s = DeviceStatus{};
    return s;
}

DeviceStatus ReadRxStatus(const uint8_t t[4]) {
    DeviceStatus s;
    s.ok = IptvRxDirectGetLanStatus(t, &s.lanStatus) == 0 && IptvRxDirectGetVideoLockMode(t, &s.videoLockMode) == 0 &&
           IptvRxDirectGetVideoHdcpMode(t, &s.videoHdcpMode) == 0 &&
           IptvRxDirectGetTxIpAddress(t, s.txIpAddress.data()) == 0;
    if (!s.ok) s = DeviceStatus{};
    return s;
}
