// The way from a device list to a device's own pages: a context menu on a row with
// "Device Settings…" (the TX or RX setup page with that device selected) and "Firmware Upgrade…";
// on a selection of several rows, "Firmware Upgrade…" for all of them (the fleet upgrade dialog).
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocol/device_info.h"

class DeviceListView;
class QMenu;
class QString;
class QToolBar;
class QWidget;

// Right-clicking a row of list opens the menu. The row's device is found in the device table of
// the list's kind by the MAC in its last column; rows without a device there get disabled entries.
// around runs each page: it gets the call that opens the page and returns once it closed (the scan
// page brings its rows up to date afterwards).
using DevicePageRun = std::function<void(const std::function<void()>& open)>;
void InstallDeviceMenu(DeviceListView* list, DevicePageRun around = {});
// The same entries as buttons for the list's selected rows ("Device Settings…", "Firmware
// Upgrade…"), enabled as the menu's would be; the caller places the bar.
QToolBar* NewSelectionBar(DeviceListView* list, const QString& name, DevicePageRun around = {});

// The entry of the TX (isTx) or RX table with this MAC ("02C0A5000001"), if there is one.
std::optional<DeviceInfo> DeviceOfMac(int isTx, const std::string& mac);
// The table entry of a row, if there is one.
std::optional<DeviceInfo> DeviceOfRow(const DeviceListView* list, int row);

// The two entries for one device, for callers with menus of their own.
void AddDeviceActions(QMenu* menu, QWidget* owner, int isTx, const std::optional<DeviceInfo>& device,
                      DevicePageRun around = {});

// The devices of the selected rows, in row order; rows without a table entry are left out.
std::vector<DeviceInfo> SelectedDevices(const DeviceListView* list);
// "Firmware Upgrade…" for several devices of one kind.
void AddFleetUpgradeAction(QMenu* menu, QWidget* owner, int isTx, const std::vector<DeviceInfo>& devices,
                           DevicePageRun around = {});
