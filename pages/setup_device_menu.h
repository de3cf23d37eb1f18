// The way from a device list to a device's own pages: a context menu on a row with
// "Device Settings…" (the TX or RX setup page with that device selected) and "Firmware Upgrade…".
#pragma once
#include <optional>

#include "device_info.h"

class DeviceListView;
class QMenu;
class QWidget;

// Right-clicking a row of list opens the menu. The row's device is found in the device table of
// the list's kind by the MAC in its last column; rows without a device there get disabled entries.
void InstallDeviceMenu(DeviceListView* list);

// The table entry of a row, if there is one.
std::optional<DeviceInfo> DeviceOfRow(const DeviceListView* list, int row);

// The two entries for one device, for callers with menus of their own.
void AddDeviceActions(QMenu* menu, QWidget* owner, int isTx, const std::optional<DeviceInfo>& device);
