#include "fleet_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTableView>
#include <QTextCursor>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <utility>

#include "actions/rename_device.h"
#include "actions/restart_device.h"
#include "actions/route_receivers.h"
#include "commands/device_table.h"
#include "fleet_recorder.h"
#include "inventory_time.h"
#include "jobs/routing_update.h"
#include "protocol/text_fields.h"
#include "receiver_lock_store.h"
#include "rename_dialog.h"
#include "scan_page.h"
#include "setup_device_menu.h"
#include "window_recorder.h"
#include "window_wording.h"

namespace {

// What the tables of a scan under way hold, as the inventory takes it.
std::vector<SeenDevice> TableDevices() { return SeenDevicesOf(CopyDeviceTable(true), CopyDeviceTable(false)); }

int IsTx(const DeviceRecord& d) { return d.last.kind == DeviceKind::Tx ? 1 : 0; }

// The panel shows the last day, at most this many events.
constexpr size_t kShownEvents = 100;
constexpr TimeMs kShownEventsSpan = 24LL * 3600 * 1000;

// "3 min ago  02C0A5000004  routed  window  1 -> 2"
QString EventLine(const EventRecord& e, TimeMs now) {
    std::string line = RelativeTimeText(e.time, now) + "  " + e.mac + "  " + std::string(EventKindName(e.kind)) + "  " +
                       std::string(OriginName(e.origin));
    if (!e.oldValue.empty() || !e.newValue.empty()) line += "  " + e.oldValue + " -> " + e.newValue;
    return QString::fromStdString(line);
}

// The panel's lines: the last day, newest last.
QStringList RecentEventLines(Inventory& opened) {
    const TimeMs now = opened.now();
    EventFilter recent;
    recent.since = now - kShownEventsSpan;
    QStringList lines;
    for (const EventRecord& e : opened.events(recent, kShownEvents)) lines << EventLine(e, now);
    return lines;
}

// Twelve of the widest hex digit, and the cell's margins.
int MacColumnWidth(const QTableView* view) {
    int digit = 0;
    for (const QChar c : QStringLiteral("0123456789ABCDEF"))
        digit = std::max(digit, view->fontMetrics().horizontalAdvance(c));
    return 12 * digit + 4 * view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 12;
}

}  // namespace

FleetPage::FleetPage(ScanPage* scanPage, std::shared_ptr<FleetRecorder> inventory, QWidget* parent)
    : PropertyPage(QStringLiteral("Fleet"), parent), m_scanPage(scanPage), m_inventory(std::move(inventory)) {
    m_filter.setSourceModel(&m_model);
    buildLayout();
    m_replies.setInterval(500);
    connect(&m_replies, &QTimer::timeout, this, &FleetPage::noteReplies);
    connect(&m_presence, &QTimer::timeout, this, [this] {
        if (!m_scanPage->scanning()) refresh();
    });
    connect(m_scanPage, &ScanPage::scanFinished, this, &FleetPage::scanEnded);
    m_commands.setGate([this](std::function<void()> go) { m_scanPage->giveWay(std::move(go)); });
    m_commands.setIdle([this] { commandsDone(); });
}

FleetPage::~FleetPage() { shutdown(); }

void FleetPage::shutdown() {
    m_replies.stop();
    m_presence.stop();
    m_reads.stop();
    m_eventReads.stop();
    m_commands.stop();
}

void FleetPage::buildLayout() {
    auto* layout = new QVBoxLayout(this);
    auto* bar = m_bar = new QHBoxLayout;
    m_filterBox = new QLineEdit(this);
    m_filterBox->setPlaceholderText(QStringLiteral("Filter: name, IP, MAC or number"));
    m_filterBox->setClearButtonEnabled(true);
    m_kind = new QComboBox(this);
    m_kind->addItem(QStringLiteral("TX and RX"), -1);
    m_kind->addItem(QStringLiteral("TX"), static_cast<int>(DeviceKind::Tx));
    m_kind->addItem(QStringLiteral("RX"), static_cast<int>(DeviceKind::Rx));
    m_online = new QComboBox(this);
    m_online->addItem(QStringLiteral("Online and offline"), -1);
    m_online->addItem(QStringLiteral("Online"), 1);
    m_online->addItem(QStringLiteral("Offline"), 0);
    m_refresh = new QPushButton(QStringLiteral("Refresh"), this);
    m_stop = new QPushButton(QStringLiteral("Stop"), this);
    m_stop->hide();
    bar->addWidget(m_filterBox, 1);
    bar->addWidget(m_kind);
    bar->addWidget(m_online);
    bar->addWidget(m_refresh);
    bar->addWidget(m_stop);
    layout->addLayout(bar);
    buildSelectionBar(layout);

    m_view = new QTableView(this);
    m_view->setModel(&m_filter);
    m_view->setSortingEnabled(true);
    m_view->sortByColumn(FleetModel::NumberColumn, Qt::AscendingOrder);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->verticalHeader()->hide();
    // Uniform rows: the view never asks thousands of rows for their height.
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_view->verticalHeader()->setMinimumSectionSize(m_view->fontMetrics().height() + 6);
    m_view->verticalHeader()->setDefaultSectionSize(m_view->fontMetrics().height() + 6);
    m_view->horizontalHeader()->setStretchLastSection(true);
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    // A whole MAC: two units differ in their last digits.
    m_view->horizontalHeader()->resizeSection(FleetModel::MacColumn, MacColumnWidth(m_view));

    m_matrixView = new RoutingMatrixView(this);
    m_matrixView->setMatrix(&m_matrix);
    connect(&m_matrix, &RoutingMatrixModel::transmitterDropped, this, &FleetPage::transmitterDropped);
    connect(m_matrixView, &QAbstractItemView::clicked, this, [this](const QModelIndex& cell) {
        const DeviceRecord& rx = m_model.device(m_matrix.receiverRow(cell.row()));
        if (m_takeMode->isChecked())
            m_matrix.stage(rx.last.mac, m_matrix.groupOfColumn(cell.column()));
        else
            routeReceivers({rx.last.mac}, m_matrix.groupOfColumn(cell.column()));
        m_take->setEnabled(!m_matrix.staged().empty());
    });
    m_takeMode = new QPushButton(QStringLiteral("Take mode"), this);
    m_takeMode->setCheckable(true);
    m_take = new QPushButton(QStringLiteral("Take"), this);
    m_take->setEnabled(false);
    m_routeEntry = new QLineEdit(this);
    m_routeEntry->setPlaceholderText(QStringLiteral("RX number, Enter"));
    m_routeEntry->setMaximumWidth(160);
    connect(m_routeEntry, &QLineEdit::returnPressed, this, &FleetPage::routeEntered);
    bar->addWidget(m_routeEntry);
    bar->addWidget(m_takeMode);
    bar->addWidget(m_take);
    connect(m_takeMode, &QPushButton::toggled, this, &FleetPage::setTakeMode);
    connect(m_take, &QPushButton::clicked, this, &FleetPage::take);
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(m_view);
    auto* matrixBox = new QWidget(this);
    auto* matrixColumn = new QVBoxLayout(matrixBox);
    matrixColumn->setContentsMargins(0, 0, 0, 0);
    m_coverage = new QLabel(matrixBox);
    matrixColumn->addWidget(m_coverage);
    matrixColumn->addWidget(m_matrixView, 1);
    split->addWidget(matrixBox);
    connect(&m_matrix, &QAbstractItemModel::modelReset, this, [this] { m_coverage->setText(m_matrix.coverageText()); });
    m_coverage->setText(m_matrix.coverageText());
    m_events = new QPlainTextEdit(this);
    m_events->setReadOnly(true);
    m_events->setMaximumBlockCount(static_cast<int>(kShownEvents));
    m_events->setPlaceholderText(QStringLiteral("Events"));
    split->addWidget(m_events);
    // The matrix gets most of the height, the event panel the least.
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 4);
    split->setStretchFactor(2, 1);
    layout->addWidget(split, 1);
    m_status = new QLabel(this);
    layout->addWidget(m_status);

    connect(m_filterBox, &QLineEdit::textChanged, this, &FleetPage::applyFilters);
    connect(m_kind, &QComboBox::currentIndexChanged, this, &FleetPage::applyFilters);
    connect(m_online, &QComboBox::currentIndexChanged, this, &FleetPage::applyFilters);
    connect(m_refresh, &QPushButton::clicked, this, &FleetPage::refresh);
    connect(m_stop, &QPushButton::clicked, this, [this] { m_scanPage->stopScan(); });
    connect(m_view, &QWidget::customContextMenuRequested, this, &FleetPage::showMenu);
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { m_selectionChanged.start(); });
    connect(&m_filter, &QAbstractItemModel::modelReset, this, [this] { m_selectionChanged.start(); });
}

void FleetPage::buildSelectionBar(QVBoxLayout* layout) {
    // The row menu's entries as buttons too: reachable without a right-click, by keyboard and by
    // assistive technology.
    m_selectionBar = new QToolBar(QStringLiteral("Selected devices"), this);
    m_selectionBar->setAccessibleName(QStringLiteral("Selected devices"));
    m_selectionBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    for (const char* text : {"Device Settings…", "Firmware Upgrade…", "Replace with…"}) {
        QAction* action = m_selectionBar->addAction(QString::fromUtf8(text));
        action->setEnabled(false);
        connect(action, &QAction::triggered, this, [this, name = QString::fromUtf8(text)] { runMenuEntry(name); });
    }
    layout->addWidget(m_selectionBar);
    // A burst of selection changes (Shift-click over thousands of rows) is one look at the menu.
    m_selectionChanged.setSingleShot(true);
    m_selectionChanged.setInterval(0);
    connect(&m_selectionChanged, &QTimer::timeout, this, &FleetPage::updateSelectionBar);
}

void FleetPage::updateSelectionBar() {
    const std::unique_ptr<QMenu> menu = menuForSelection();
    for (QAction* bar : m_selectionBar->actions()) {
        const auto actions = menu->actions();
        const auto entry = std::find_if(actions.begin(), actions.end(), [&](const QAction* a) {
            return !a->isSeparator() && a->text() == bar->text();
        });
        bar->setEnabled(entry != actions.end() && (*entry)->isEnabled());
    }
}

void FleetPage::runMenuEntry(const QString& text) {
    const std::unique_ptr<QMenu> menu = menuForSelection();
    for (QAction* action : menu->actions())
        if (!action->isSeparator() && action->text() == text && action->isEnabled()) {
            action->trigger();
            return;
        }
    m_status->setText(text + QStringLiteral(": not for the devices selected."));
}

void FleetPage::addBarWidget(QWidget* widget) { m_bar->addWidget(widget); }

bool FleetPage::OnInitDialog() {
    reload();
    return true;
}

bool FleetPage::OnSetActive() { return true; }

void FleetPage::setPresenceInterval(int seconds) {
    if (seconds <= 0) {
        m_presence.stop();
        return;
    }
    m_presence.start(seconds * 1000);
}

void FleetPage::applyFilters() {
    m_filter.setText(m_filterBox->text());
    const int kind = m_kind->currentData().toInt();
    m_filter.setKind(kind < 0 ? std::nullopt : std::optional<DeviceKind>(static_cast<DeviceKind>(kind)));
    const int online = m_online->currentData().toInt();
    m_filter.setOnline(online < 0 ? std::nullopt : std::optional<bool>(online == 1));
}

void FleetPage::reload() {
    m_reads.start([inventory = m_inventory, this](UiTask&) -> UiTaskRunner::Apply {
        auto devices = std::make_shared<std::vector<DeviceRecord>>();
        auto locks = std::make_shared<std::unordered_map<std::string, std::string>>();
        QStringList lines;
        const std::string problem = inventory ? inventory->access([&](Inventory& opened) {
            *devices = opened.devices();
            *locks = ReceiverLockOwners(opened);
            lines = RecentEventLines(opened);
        })
                                              : std::string();
        return [this, devices, locks, problem, lines] {
            m_model.setDevices(std::move(*devices));
            m_model.setLocks(std::move(*locks));
            showEvents(lines, problem);
            Q_EMIT inventoryRead();
        };
    });
}

void FleetPage::reloadEvents() {
    m_eventReads.start([inventory = m_inventory, this](UiTask&) -> UiTaskRunner::Apply {
        QStringList lines;
        const std::string problem =
            inventory ? inventory->access([&](Inventory& opened) { lines = RecentEventLines(opened); }) : std::string();
        return [this, problem, lines] { showEvents(lines, problem); };
    });
}

void FleetPage::showEvents(const QStringList& lines, const std::string& problem) {
    m_events->setPlainText(lines.join(QLatin1Char('\n')));
    m_events->moveCursor(QTextCursor::End);  // the newest in sight
    if (!problem.empty())
        m_status->setText(QStringLiteral("The inventory cannot be read: ") + QString::fromStdString(problem));
    Q_EMIT eventsRead();
}

void FleetPage::refresh() {
    if (m_scanPage->scanning()) return;
    // A scan started now would empty the tables the commands find their devices in.
    if (m_commands.busy()) {
        m_refreshWanted = true;
        return;
    }
    m_scanPage->OnBnClickedStartScan();
    // The scan page refuses to start with a bad address of its own, and says why.
    if (!m_scanPage->scanning()) return;
    m_refreshing = true;
    m_refresh->setEnabled(false);
    m_stop->show();
    m_status->setText(QStringLiteral("Scanning…"));
    m_replies.start();
}

void FleetPage::noteReplies() {
    const std::vector<SeenDevice> seen = TableDevices();
    m_model.noteSeen(seen);
    m_status->setText(QStringLiteral("Scanning… ") + Counted(qsizetype(seen.size()), "device", "devices") +
                      QStringLiteral(" answered"));
}

void FleetPage::scanEnded() {
    m_replies.stop();
    m_stop->hide();
    m_refresh->setEnabled(true);
    if (m_refreshing) noteReplies();
    m_refreshing = false;
    m_status->clear();
    // The scan page recorded the scan before it said so: presence comes from there.
    reload();
}

void FleetPage::commandsDone() {
    // A scan that gave way to the commands starts again; a Refresh asked meanwhile starts now.
    m_scanPage->resumeScan();
    if (std::exchange(m_refreshWanted, false)) refresh();
}

std::vector<DeviceRecord> FleetPage::selectedDevices() const {
    std::vector<int> rows;
    for (const QModelIndex& index : m_view->selectionModel()->selectedRows())
        rows.push_back(m_filter.mapToSource(index).row());
    std::sort(rows.begin(), rows.end());
    std::vector<DeviceRecord> devices;
    for (int row : rows) devices.push_back(m_model.device(row));
    return devices;
}

std::unique_ptr<QMenu> FleetPage::menuForSelection() {
    const std::vector<DeviceRecord> devices = selectedDevices();
    auto menu = std::make_unique<QMenu>(this);
    if (devices.empty()) return menu;
    const auto around = [this](const std::function<void()>& open) {
        open();
        reload();
    };
    const int isTx = IsTx(devices.front());
    const bool oneKind =
        std::all_of(devices.begin(), devices.end(), [&](const DeviceRecord& d) { return IsTx(d) == isTx; });
    if (devices.size() == 1) {
        // Offline devices are not in the device tables: their entries stay disabled.
        AddDeviceActions(menu.get(), this, isTx, DeviceOfMac(isTx, devices.front().last.mac), around);
        const DeviceRecord device = devices.front();
        QAction* rename = menu->addAction(QStringLiteral("Rename…"), this, [this, device] {
            RenameDialog dialog(this);
            dialog.setName(QString::fromStdString(device.last.name));
            if (dialog.DoModal() == ModalDialog::kIdOk) renameDevice(device, dialog.getName());
        });
        QAction* reboot = menu->addAction(QStringLiteral("Reboot"), this, [this, device] { rebootDevice(device); });
        rename->setEnabled(device.online);
        reboot->setEnabled(device.online);
    } else if (oneKind) {
        std::vector<DeviceInfo> entries;
        for (const DeviceRecord& d : devices)
            if (auto entry = DeviceOfMac(isTx, d.last.mac)) entries.push_back(*entry);
        AddFleetUpgradeAction(menu.get(), this, isTx, entries, around);
    }
    // Backup, restore, replace and export add their entries here.
    if (!m_extensions.empty()) {
        menu->addSeparator();
        for (const MenuExtension& extension : m_extensions) extension(menu.get(), this, devices);
    }
    menu->addSeparator();
    menu->addAction(QStringLiteral("Forget"), this, [this, devices] { forgetDevices(devices); });
    return menu;
}

void FleetPage::showMenu(const QPoint& at) {
    std::unique_ptr<QMenu> menu = menuForSelection();
    if (!menu->isEmpty()) menu->exec(m_view->viewport()->mapToGlobal(at));
}

void FleetPage::runCommand(const QString& what, std::function<QString()> work) {
    m_status->setText(what);
    m_commands.enqueue([this, work = std::move(work)](UiTask&) -> UiTaskRunner::Apply {
        const QString outcome = work();
        // The inventory read that follows shows what the command recorded.
        FlushWindowRecords();
        return [this, outcome] {
            m_status->setText(outcome);
            Q_EMIT commandFinished(outcome);
            reload();
        };
    });
}

void FleetPage::renameDevice(const DeviceRecord& device, const QString& name) {
    const bool isTx = IsTx(device) != 0;
    const std::string mac = device.last.mac;
    const std::string text = name.toStdString();
    runCommand(QStringLiteral("Renaming %1…").arg(QString::fromStdString(device.last.name)), [isTx, mac, text] {
        const auto bytes = ParseMacText(mac);
        if (!bytes) return QStringLiteral("Rename: the device is not in the last scan.");
        const RenameResult renamed = RenameDevice(isTx, *bytes, text);
        if (renamed.outcome.reason == NotSentReason::NotInLastScan)
            return QStringLiteral("Rename: the device is not in the last scan.");
        if (renamed.outcome.reason == NotSentReason::Rule)
            return QStringLiteral("Not renamed: %1").arg(QString::fromStdString(renamed.outcome.why));
        RecordInWindow([report = renamed.report](FleetRecorder& recorder) { recorder.recordRouting(report); });
        return renamed.outcome.accepted() ? QStringLiteral("Renamed.")
                                          : QStringLiteral("Rename failed: the device did not take the name.");
    });
}

void FleetPage::rebootDevice(const DeviceRecord& device) {
    const bool isTx = IsTx(device) != 0;
    const std::string mac = device.last.mac;
    // Looked up on its turn: a scan under way has emptied the tables until it gives way.
    runCommand(QStringLiteral("Rebooting %1…").arg(QString::fromStdString(device.last.name)), [isTx, mac] {
        const auto bytes = ParseMacText(mac);
        const DeviceOutcome rebooted = bytes ? RestartDevice(isTx, *bytes, RestartKind::Reboot) : DeviceOutcome{};
        if (!bytes || rebooted.reason == NotSentReason::NotInLastScan)
            return QStringLiteral("Reboot: the device is not in the last scan.");
        if (!rebooted.accepted()) return QStringLiteral("Reboot failed: the device does not answer.");
        RecordInWindow([mac](FleetRecorder& recorder) { recorder.recordEvent(mac, EventKind::Rebooted, {}, {}); });
        return QStringLiteral("Rebooting.");
    });
}

void FleetPage::forgetDevices(const std::vector<DeviceRecord>& devices) {
    std::vector<std::string> macs;
    for (const DeviceRecord& d : devices) macs.push_back(d.last.mac);
    m_commands.enqueue(
        [this, macs, inventory = m_inventory](UiTask&) -> UiTaskRunner::Apply {
            std::string problem;
            if (inventory)
                problem = inventory->access([&](Inventory& opened) {
                    for (const std::string& mac : macs) opened.forget(mac);
                });
            return [this, macs, problem] {
                const QString outcome =
                    problem.empty() ? QStringLiteral("Forgot ") + Counted(qsizetype(macs.size()), "device", "devices") +
                                          QLatin1Char('.')
                                    : QStringLiteral("Not forgotten: ") + QString::fromStdString(problem);
                if (problem.empty())
                    for (const std::string& mac : macs) m_model.removeDevice(mac);
                m_status->setText(outcome);
                Q_EMIT commandFinished(outcome);
                reloadEvents();
            };
        },
        false);
}

void FleetPage::setTakeMode(bool on) {
    if (m_takeMode->isChecked() != on) m_takeMode->setChecked(on);
    // Leaving Take mode drops what was staged: nothing is sent behind the user's back.
    if (!on) m_matrix.clearStaged();
    m_take->setEnabled(on && !m_matrix.staged().empty());
}

void FleetPage::take() {
    std::vector<std::pair<std::string, int>> routes(m_matrix.staged().begin(), m_matrix.staged().end());
    std::sort(routes.begin(), routes.end());
    m_matrix.clearStaged();
    m_take->setEnabled(false);
    if (!routes.empty()) routeBatch(routes);
}

void FleetPage::transmitterDropped(int row, int groupId) {
    // Dropped onto one of the picked receivers: all of them; elsewhere: that receiver alone.
    std::vector<int> rows = m_matrixView->selectedReceiverRows();
    if (std::find(rows.begin(), rows.end(), row) == rows.end()) rows = {row};
    std::vector<std::string> macs;
    for (int r : rows) macs.push_back(m_model.device(m_matrix.receiverRow(r)).last.mac);
    if (m_takeMode->isChecked()) {
        for (const std::string& mac : macs) m_matrix.stage(mac, groupId);
        m_take->setEnabled(true);
    } else {
        routeReceivers(macs, groupId);
    }
}

void FleetPage::routeReceivers(const std::vector<std::string>& rxMacs, int groupId) {
    std::vector<std::pair<std::string, int>> routes;
    for (const std::string& mac : rxMacs) routes.emplace_back(mac, groupId);
    routeBatch(routes);
}

void FleetPage::routeBatch(const std::vector<std::pair<std::string, int>>& routes) {
    std::vector<std::string> rxMacs;
    for (const auto& [mac, group] : routes) {
        rxMacs.push_back(mac);
        m_model.setMark(mac, RowMark::Pending);
    }
    m_status->setText(QStringLiteral("Routing ") + Counted(qsizetype(rxMacs.size()), "receiver", "receivers") +
                      QStringLiteral("…"));
    m_commands.enqueue([this, routes, rxMacs](UiTask&) -> UiTaskRunner::Apply {
        // The device is the truth for a route: each is sent whatever the tables say.
        const std::vector<DeviceInfo> rx = CopyDeviceTable(false);
        std::vector<ReceiverRoute> sends;
        std::vector<std::string> missing;
        for (const auto& [mac, groupId] : routes) {
            const auto entry = std::find_if(rx.begin(), rx.end(),
                                            [&mac = mac](const DeviceInfo& e) { return MacText(e.macAddress) == mac; });
            if (entry == rx.end()) {
                missing.push_back(mac);
                continue;
            }
            ReceiverRoute route;
            std::copy(std::begin(entry->macAddress), std::end(entry->macAddress), route.rx.begin());
            route.groupId = static_cast<uint16_t>(groupId);
            sends.push_back(route);
        }
        const std::vector<DeviceOutcome> outcomes = RouteReceivers(sends, {}, ReceiverLocks(m_inventory));
        std::vector<std::string> locked;
        for (const DeviceOutcome& outcome : outcomes)
            if (outcome.reason == NotSentReason::Locked) locked.push_back(MacText(outcome.mac.data()));
        // The locks as they stand now: the rows name their owners.
        auto owners = std::make_shared<std::unordered_map<std::string, std::string>>();
        if (!locked.empty() && m_inventory)
            m_inventory->access([&](Inventory& opened) { *owners = ReceiverLockOwners(opened); });
        const RoutingUpdateReport report = RouteReport(sends, outcomes);
        RecordInWindow([report](FleetRecorder& recorder) { recorder.recordRouting(report); });
        FlushWindowRecords();
        return [this, routes, rxMacs, report, missing, locked, owners] {
            if (!locked.empty()) m_model.setLocks(std::move(*owners));
            std::vector<std::string> failed;
            for (const RoutingCommandResult& result : report.results)
                if (!result.ok) failed.push_back(MacText(result.command.mac.data()));
            const auto among = [](const std::vector<std::string>& macs, const std::string& mac) {
                return std::find(macs.begin(), macs.end(), mac) != macs.end();
            };
            for (const auto& [mac, groupId] : routes) {
                const RowMark mark = among(missing, mac)  ? RowMark::NotSent
                                     : among(locked, mac) ? RowMark::Locked
                                     : among(failed, mac) ? RowMark::Failed
                                                          : RowMark::None;
                m_model.setMark(mac, mark);
                if (mark == RowMark::None) m_model.noteGroupId(mac, groupId);
            }
            QString outcome =
                QStringLiteral("Route: %1 routed, %2 failed")
                    .arg(static_cast<qsizetype>(rxMacs.size() - failed.size() - missing.size() - locked.size()))
                    .arg(static_cast<qsizetype>(failed.size()));
            // Nothing went to a receiver the last scan did not find: that is no device's refusal.
            if (!missing.empty()) outcome += QStringLiteral(", %1 not sent (not in the last scan)").arg(missing.size());
            if (!locked.empty()) outcome += QStringLiteral(", %1 not sent (locked)").arg(locked.size());
            m_status->setText(outcome);
            Q_EMIT commandFinished(outcome);
            // The event panel shows what the run recorded, refusals too. Only the panel: a refill
            // of the rows would drop the receivers picked in the matrix.
            reloadEvents();
        };
    });
}

int FleetPage::rowOfNumber(int64_t number, DeviceKind kind) const {
    for (int row = 0; row < m_model.rowCount(); ++row)
        if (m_model.device(row).number == number && m_model.device(row).last.kind == kind) return row;
    return -1;
}

void FleetPage::routeEntered() {
    bool ok = false;
    const qlonglong number = m_routeEntry->text().trimmed().toLongLong(&ok);
    m_routeEntry->clear();
    const bool receiverNext = m_routeReceiver.empty();
    const int row = ok ? rowOfNumber(number, receiverNext ? DeviceKind::Rx : DeviceKind::Tx) : -1;
    if (row < 0) {
        m_status->setText(receiverNext ? QStringLiteral("No receiver has that number.")
                                       : QStringLiteral("No transmitter has that number."));
        m_routeReceiver.clear();
        m_routeEntry->setPlaceholderText(QStringLiteral("RX number, Enter"));
        return;
    }
    if (receiverNext) {
        m_routeReceiver = m_model.device(row).last.mac;
        m_routeEntry->setPlaceholderText(QStringLiteral("TX number, Enter"));
        return;
    }
    const std::string receiver = m_routeReceiver;
    m_routeReceiver.clear();
    m_routeEntry->setPlaceholderText(QStringLiteral("RX number, Enter"));
    const int groupId = m_model.device(row).last.groupId;
    if (m_takeMode->isChecked()) {
        m_matrix.stage(receiver, groupId);
        m_take->setEnabled(true);
    } else {
        routeReceivers({receiver}, groupId);
    }
}
