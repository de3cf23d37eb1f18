// The TX and RX setup pages' reads and "Update", by the device's IPv4 address (direct commands).
// Shared by the window, the command-line tool and the control server. Qt-free. These records hold
// device values; what each one is called, how it is typed and shown is in jobs/setting_table.h.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "commands/direct_command.h"

struct TxDeviceSettings {
    std::array<uint8_t, 32> deviceName{};
    int dhcpMode = 0;
    int streamingMode = 0;
    std::array<uint8_t, 12> ipSetup{};
    int uartBaudrate = 0;
    uint16_t fHdKBitrate = 0;
    uint16_t hdKBitrate = 0;
    uint16_t sdKBitrate = 0;
    int streamOutputPath = 0;
    int fullHdDownscale = 0;
    int hdDownscale = 0;
    uint16_t groupId = 0;
    std::array<uint8_t, 6> macAddress{};
    std::array<uint8_t, 32> txFirmwareVersion{};
    std::array<uint8_t, 32> encoderFirmwareVersion{};
};

struct RxDeviceSettings {
    std::array<uint8_t, 32> deviceName{};
    int dhcpMode = 0;
    int streamingMode = 0;
    std::array<uint8_t, 12> ipSetup{};
    int uartBaudrate = 0;
    std::array<uint8_t, 4> txIpAddress{};
    int screenMode = 0;
    uint16_t groupId = 0;
    int infoDisplayMode = 0;
    std::array<uint8_t, 6> macAddress{};
    std::array<uint8_t, 32> firmwareVersion{};
};

// Every read the page makes, in its order, each tried whatever the others returned, until one gets
// no answer at all: the rest are then not sent and count as failed. A failed read
// leaves its field as it was. Returns the names of the fields whose read failed (empty: all read):
// the record's field names, with "downscale" for both downscale modes and "firmwareVersion" for
// both of the transmitter's versions. A stop request ends the run before its next read (the page
// that asked is going away or has moved on); check stop.stop_requested() afterwards.
std::vector<std::string> ReadTxDeviceSettings(const uint8_t target[4], TxDeviceSettings& settings,
                                              const std::stop_token& stop = {});
std::vector<std::string> ReadRxDeviceSettings(const uint8_t target[4], RxDeviceSettings& settings,
                                              const std::stop_token& stop = {});
// How many reads the run above makes for a kind: as many failures means the device did not answer.
size_t SettingsReadCount(DirectFamily family);

struct SettingsWriteReport {
    std::vector<std::string> sent;  // command names, in sending order, all accepted
    std::string failed;             // the command that failed and ended the write; empty when none
    std::string failedField;        // the record's field that command writes ("hdKBitrate")
    bool ok() const { return failed.empty(); }
    bool nameWritten = false;  // the device name was accepted (callers write the table entry back)
};

// Writes each field of wanted that differs from have, in the page's order, and stops at the first
// command that fails. Runs to its end whatever happens to the caller. nameWritten runs as soon as
// the device accepts the name, before the next command (the window writes its table entry there).
SettingsWriteReport WriteTxDeviceSettings(const uint8_t target[4], const TxDeviceSettings& have,
                                          const TxDeviceSettings& wanted,
                                          const std::function<void()>& nameWritten = {});
SettingsWriteReport WriteRxDeviceSettings(const uint8_t target[4], const RxDeviceSettings& have,
                                          const RxDeviceSettings& wanted,
                                          const std::function<void()>& nameWritten = {});

// One pass of the status thread: link, then lock, then HDCP (then, on a receiver, the transmitter
// address), each only when the one before succeeded; a failure leaves every value 0.
struct DeviceStatus {
    bool ok = false;
    int lanStatus = 0;
    int videoLockMode = 0;
    int videoHdcpMode = 0;
    std::array<uint8_t, 4> txIpAddress{};  // receivers only
};
DeviceStatus ReadTxStatus(const uint8_t target[4]);
DeviceStatus ReadRxStatus(const uint8_t target[4]);
