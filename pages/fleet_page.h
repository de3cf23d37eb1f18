// The "Fleet" tab: every device of the inventory with its state, a filter box, kind and online
// filters, and a row menu (settings, upgrade, rename, reboot, forget) whose main entries are also
// buttons for the selected rows, so assistive technology reaches them. "Refresh" runs the scan
// page's scan, so the lists and the device tables stay one; rows follow the replies as they come
// and the inventory is read again when the scan ends. Inventory reads run on the page's task
// runners, device commands on its command queue (in order, each outcome shown; a scan gives way to
// them), never on the UI thread.
#pragma once
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fleet_filter_model.h"
#include "fleet_model.h"
#include "property_page.h"
#include "routing_matrix_model.h"
#include "routing_matrix_view.h"
#include "ui_task_queue.h"
#include "ui_task_runner.h"

class ScanPage;
class FleetRecorder;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QToolBar;
class QVBoxLayout;

class FleetPage : public PropertyPage {
    Q_OBJECT
public:
    FleetPage(ScanPage* scanPage, std::shared_ptr<FleetRecorder> inventory, QWidget* parent = nullptr);
    ~FleetPage() override;

    // Further row menu entries for the selected devices (backup, restore, replace…), added after
    // the device entries and before "Forget".
    using MenuExtension = std::function<void(QMenu* menu, QWidget* owner, const std::vector<DeviceRecord>& devices)>;
    void addMenuExtension(MenuExtension extension) { m_extensions.push_back(std::move(extension)); }
    // A further control at the end of the bar above the list (the site menu).
    void addBarWidget(QWidget* widget);

    bool OnInitDialog() override;
    bool OnSetActive() override;
    void shutdown() override;

    // Seconds between presence checks (a short scan); 0: none.
    void setPresenceInterval(int seconds);

    FleetModel* model() { return &m_model; }
    FleetFilterModel* filter() { return &m_filter; }
    QTableView* view() const { return m_view; }
    QLineEdit* filterBox() const { return m_filterBox; }
    QLabel* statusLine() const { return m_status; }
    // The latest events of any origin, newest last, as the panel shows them.
    QPlainTextEdit* eventLog() const { return m_events; }
    // The menu a right-click on the selection would open (tests).
    std::unique_ptr<QMenu> menuForSelection();
    // "Device Settings…", "Firmware Upgrade…" and "Replace with…" for the selected rows, as buttons.
    QToolBar* selectionBar() const { return m_selectionBar; }
    // What the filter leaves out of the matrix.
    QLabel* matrixCoverage() const { return m_coverage; }

    // Reads the inventory again (on the task runner); inventoryRead follows.
    void reload();
    // Reads only the event panel's lines again; eventsRead follows (as it follows reload).
    void reloadEvents();
    void refresh();
    void renameDevice(const DeviceRecord& device, const QString& name);
    void rebootDevice(const DeviceRecord& device);
    void forgetDevices(const std::vector<DeviceRecord>& devices);
    // Routes the receivers to the transmitter with groupId through the routing update, on the task
    // runner: rows pending meanwhile, failed afterwards where a device did not take it.
    void routeReceivers(const std::vector<std::string>& rxMacs, int groupId);
    // Receiver MAC -> group id, as one run.
    void routeBatch(const std::vector<std::pair<std::string, int>>& routes);
    // "Take" mode: clicks stage routes (shown pending) until take() applies them all as one run.
    void setTakeMode(bool on);
    void take();
    RoutingMatrixModel* matrix() { return &m_matrix; }
    RoutingMatrixView* matrixView() const { return m_matrixView; }
    // Keyboard routing: a receiver's number, Enter, a transmitter's number, Enter.
    QLineEdit* routeEntry() const { return m_routeEntry; }

Q_SIGNALS:
    void inventoryRead();
    void eventsRead();
    void commandFinished(const QString& outcome);

private:
    void buildLayout();
    void buildSelectionBar(QVBoxLayout* layout);
    // The bar's entries follow what the row menu offers the selection.
    void updateSelectionBar();
    // Does what the row menu's entry with this text does for the selection.
    void runMenuEntry(const QString& text);
    void routeEntered();
    // A transmitter dragged onto a matrix row.
    void transmitterDropped(int row, int groupId);
    // The row of the device with this inventory number and kind; -1 when none.
    int rowOfNumber(int64_t number, DeviceKind kind) const;
    void applyFilters();
    void showMenu(const QPoint& at);
    void noteReplies();
    void scanEnded();
    std::vector<DeviceRecord> selectedDevices() const;
    void runCommand(const QString& what, std::function<QString()> work);
    void commandsDone();
    void showEvents(const QStringList& lines, const std::string& problem);

    ScanPage* m_scanPage;
    std::shared_ptr<FleetRecorder> m_inventory;
    FleetModel m_model;
    FleetFilterModel m_filter;
    RoutingMatrixModel m_matrix{&m_model, &m_filter};
    QTableView* m_view = nullptr;
    RoutingMatrixView* m_matrixView = nullptr;
    QLineEdit* m_filterBox = nullptr;
    QLineEdit* m_routeEntry = nullptr;
    std::string m_routeReceiver;  // MAC typed first; empty: a receiver number comes next
    QComboBox* m_kind = nullptr;
    QComboBox* m_online = nullptr;
    QHBoxLayout* m_bar = nullptr;
    QPushButton* m_refresh = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_takeMode = nullptr;
    QPushButton* m_take = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_coverage = nullptr;
    QToolBar* m_selectionBar = nullptr;
    QTimer m_selectionChanged;
    QPlainTextEdit* m_events = nullptr;
    QTimer m_replies;   // while a scan runs: rows from the device tables
    QTimer m_presence;  // optional periodic scan
    bool m_refreshing = false;
    bool m_refreshWanted = false;  // Refresh asked while commands ran: it follows them
    std::vector<MenuExtension> m_extensions;
    UiTaskRunner m_reads{this};
    UiTaskRunner m_eventReads{this};
    // Route, rename, reboot and forget, in the order they were asked for; a scan gives way to them.
    UiTaskQueue m_commands{this};
};
