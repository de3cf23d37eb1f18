#include "setup_device_menu.h"

#include <QItemSelectionModel>
#include <QMenu>
#include <QToolBar>
#include <algorithm>
#include <cstring>
#include <memory>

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
                TxSetupPage::openForDevice(owner, *device);
            else
                RxSetupPage::openForDevice(owner, *device);
        });
    });
    QAction* upgrade = menu->addAction(QStringLiteral("Firmware Upgrade…"), owner, [owner, isTx, device, run] {
        run([&] {
            if (isTx)
                TxUpgradeDialog::openForDevice(owner, *device);
            else
                RxUpgradeDialog::openForDevice(owner, *device);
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

namespace {

// What a right-click on row offers: the selection's entries when row is one of several selected,
// else that row's own.
void FillRowMenu(QMenu& menu, DeviceListView* list, int row, const DevicePageRun& around) {
    const QModelIndexList rows = list->selectionModel()->selectedRows();
    const bool onSelection =
        std::any_of(rows.begin(), rows.end(), [&](const QModelIndex& r) { return r.row() == row; });
    if (rows.size() > 1 && onSelection)
        AddFleetUpgradeAction(&menu, list->window(), IsTx(list), SelectedDevices(list), around);
    else
        AddDeviceActions(&menu, list->window(), IsTx(list), DeviceOfRow(list, row), around);
}

// The menu of the selection as a right-click on its first row would show it; empty without one.
std::unique_ptr<QMenu> SelectionMenu(DeviceListView* list, const DevicePageRun& around) {
    auto menu = std::make_unique<QMenu>(list);
    const QModelIndexList rows = list->selectionModel()->selectedRows();
    if (!rows.isEmpty()) FillRowMenu(*menu, list, rows.front().row(), around);
    return menu;
}

}  // namespace

void InstallDeviceMenu(DeviceListView* list, DevicePageRun around) {
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(list, &QWidget::customContextMenuRequested, list, [list, around](const QPoint& position) {
        const QModelIndex index = list->indexAt(position);
        if (!index.isValid()) return;
        QMenu menu(list);
        FillRowMenu(menu, list, index.row(), around);
        menu.exec(list->viewport()->mapToGlobal(position));
    });
}

QToolBar* NewSelectionBar(DeviceListView* list, const QString& name, DevicePageRun around) {
    // The row menu's entries as buttons: reachable without a right-click, by keyboard and by
    // assistive technology.
    auto* bar = new QToolBar(name, list->parentWidget());
    bar->setAccessibleName(name);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    for (const char* text : {"Device Settings…", "Firmware Upgrade…"}) {
        QAction* action = bar->addAction(QString::fromUtf8(text));
        action->setEnabled(false);
        QObject::connect(action, &QAction::triggered, list, [list, around, text = QString::fromUtf8(text)] {
            const std::unique_ptr<QMenu> menu = SelectionMenu(list, around);
            for (QAction* entry : menu->actions())
                if (!entry->isSeparator() && entry->text() == text && entry->isEnabled()) return entry->trigger();
        });
    }
    const auto update = [list, bar, around] {
        const std::unique_ptr<QMenu> menu = SelectionMenu(list, around);
        for (QAction* button : bar->actions()) {
            const auto actions = menu->actions();
            button->setEnabled(std::any_of(actions.begin(), actions.end(), [&](const QAction* a) {
                return !a->isSeparator() && a->text() == button->text() && a->isEnabled();
            }));
        }
    };
    QObject::connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, bar, update);
    QObject::connect(list->model(), &QAbstractItemModel::modelReset, bar, update);
    return bar;
}
