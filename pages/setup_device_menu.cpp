#include "setup_device_menu.h"

#include <QItemSelectionModel>
#include <QMenu>
#include <algorithm>
#include <cstring>

#include "commands/device_table.h"
#include "device_list.h"
#include "fleet_upgrade_dialog.h"
#include "setup_rx_page.h"
#include "setup_tx_page.h"
#include "setup_values.h"
#include "upgrade_rx_dialog.h"
#include "upgrade_tx_dialog.h"

namespace {
constexpr int kMacColumn = 3;

int IsTx(const DeviceListView* list) { return list->kind() == DeviceListKind::Tx ? 1 : 0; }
}  // namespace

std::optional<DeviceInfo> DeviceOfRow(const DeviceListView* list, int row) {
    if (row < 0 || row >= list->listModel()->rowCount()) return std::nullopt;
    return DeviceOfMac(IsTx(list), list->listModel()->itemText(row, kMacColumn).trimmed().toStdString());
}

std::optional<DeviceInfo> DeviceOfMac(int isTx, const std::string& macText) {
    if (macText.size() != 12) return std::nullopt;
    const std::array<uint8_t, 6> mac = MacFromText(macText);
    for (const DeviceInfo& entry : CopyDeviceTable(isTx != 0))
        if (std::memcmp(entry.macAddress, mac.data(), mac.size()) == 0) return entry;
    return std::nullopt;
}

void AddDeviceActions(QMenu* menu, QWidget* owner, int isTx, const std::optional<DeviceInfo>& device,
                      DevicePageRun around) {
    auto run = [around](const std::function<void()>& open) {
        if (around)
            around(open);
        else
            open();
    };
    QAction* settings = menu->addAction(QStringLiteral("Device Settings…"), owner, [owner, isTx, device, run] {
        run([&] {
            if (isTx)
                IPTV_Tx_SetupDlg::openForDevice(owner, *device);
            else
                IPTV_Rx_SetupDlg::openForDevice(owner, *device);
        });
    });
    QAction* upgrade = menu->addAction(QStringLiteral("Firmware Upgrade…"), owner, [owner, isTx, device, run] {
        run([&] {
            if (isTx)
                CTxUpgradeDialog::openForDevice(owner, *device);
            else
                CRxUpgradeDialog::openForDevice(owner, *device);
        });
    });
    settings->setEnabled(device.has_value());
    upgrade->setEnabled(device.has_value());
}

std::vector<DeviceInfo> SelectedDevices(const DeviceListView* list) {
    QModelIndexList rows = list->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<DeviceInfo> devices;
    for (const QModelIndex& row : rows)
        if (const auto device = DeviceOfRow(list, row.row())) devices.push_back(*device);
    return devices;
}

void AddFleetUpgradeAction(QMenu* menu, QWidget* owner, int isTx, const std::vector<DeviceInfo>& devices,
                           DevicePageRun around) {
    QAction* upgrade = menu->addAction(QStringLiteral("Firmware Upgrade…"), owner, [owner, isTx, devices, around] {
        const auto open = [&] { FleetUpgradeDialog::openForDevices(owner, isTx != 0, devices); };
        if (around)
            around(open);
        else
            open();
    });
    upgrade->setEnabled(!devices.empty());
}

void InstallDeviceMenu(DeviceListView* list, DevicePageRun around) {
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(list, &QWidget::customContextMenuRequested, list, [list, around](const QPoint& position) {
        const QModelIndex index = list->indexAt(position);
        if (!index.isValid()) return;
        QMenu menu(list);
        const std::vector<DeviceInfo> selected = SelectedDevices(list);
        const QModelIndexList rows = list->selectionModel()->selectedRows();
        const bool onSelection =
            std::any_of(rows.begin(), rows.end(), [&](const QModelIndex& r) { return r.row() == index.row(); });
        if (rows.size() > 1 && onSelection)
            AddFleetUpgradeAction(&menu, list->window(), IsTx(list), selected, around);
        else
            AddDeviceActions(&menu, list->window(), IsTx(list), DeviceOfRow(list, index.row()), around);
        menu.exec(list->viewport()->mapToGlobal(position));
    });
}
