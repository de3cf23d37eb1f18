// The "Fleet" tab against the simulated fleet: Refresh runs the scan page's scan and the rows follow
// the inventory (a device that stops answering goes offline, grey), the row menu offers what the
// selection allows, and rename, reboot and forget reach the wire and the inventory.
#include <QAccessible>
#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QStyle>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <algorithm>
#include <atomic>
#include <map>

#include "base/services.h"
#include "commands/discovery.h"
#include "control_id.h"
#include "fleet_page.h"
#include "fleet_recorder.h"
#include "gui_fixture.h"
#include "inventory.h"
#include "modal_dialog.h"
#include "receiver_lock_store.h"
#include "scan_page.h"
#include "window_recorder.h"

using namespace guimodes;

namespace {

constexpr int32_t kSetName = 84;
constexpr int32_t kSetGroupId = 80;

QStringList Actions(QMenu& menu) {
    QStringList texts;
    for (QAction* action : menu.actions())
        if (!action->isSeparator())
            texts << action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)"));
    return texts;
}

QStringList Texts(std::initializer_list<const char*> texts) {
    QStringList list;
    for (const char* text : texts) list << QString::fromUtf8(text);
    return list;
}

}  // namespace

class FleetPageTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<DeviceFleet> m_fleet;
    std::vector<SimDevice> m_devices;
    std::unique_ptr<ScanPage> m_scan;
    std::unique_ptr<FleetPage> m_page;
    std::string m_path;

    void open(std::vector<SimDevice> devices) {
        static int run = 0;
        m_devices = std::move(devices);
        m_fleet = StartScannedFleet(m_devices);
        QVERIFY(m_fleet);
        m_path = m_dir.filePath(QStringLiteral("inventory-%1.sqlite").arg(++run)).toStdString();
        InventoryOptions options;
        options.offlineAfterScans = 1;
        auto recorder = std::make_shared<FleetRecorder>(m_path, options, Origin::Window);
        SetWindowRecorder(recorder);
        m_scan = std::make_unique<ScanPage>(m_dir.filePath(QStringLiteral("modes.xml")).toStdString());
        m_scan->setRecorder(recorder);
        m_scan->activate();
        FindControl<QLineEdit>(m_scan.get(), ScanPage::IDC_EDIT_SCAN_TIME)->setText(QStringLiteral("1"));
        m_page = std::make_unique<FleetPage>(m_scan.get(), recorder);
        m_page->resize(900, 500);
        m_page->show();
        QSignalSpy read(m_page.get(), &FleetPage::inventoryRead);
        m_page->activate();
        QVERIFY(read.wait(10000));
    }

    // Refresh, and wait until the page has read the inventory the scan recorded.
    void refresh() {
        QSignalSpy read(m_page.get(), &FleetPage::inventoryRead);
        m_page->refresh();
        QVERIFY(m_scan->scanning());
        QVERIFY(read.wait(20000));
    }

    void select(const QStringList& macs) {
        QTableView* view = m_page->view();
        view->clearSelection();
        for (int row = 0; row < m_page->filter()->rowCount(); ++row)
            if (macs.contains(m_page->filter()->index(row, FleetModel::MacColumn).data().toString()))
                view->selectionModel()->select(m_page->filter()->index(row, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    QString outcome(const std::function<void()>& command) {
        QSignalSpy done(m_page.get(), &FleetPage::commandFinished);
        command();
        if (!done.wait(15000)) return QStringLiteral("(no outcome)");
        return done.first().first().toString();
    }

    QString mac(size_t i) const { return QString::fromStdString(MacText(m_devices[i].mac)); }

    // The group of a transmitter receiver i does not show now.
    // The scan page scans as it always does, counting its scans.
    void countScans(std::atomic<int>& scans) {
        m_scan->setScan([&scans](int scanTimeMs, const std::stop_token& stop) {
            ++scans;
            constexpr int kEveryKind = 2;
            return IptvScanDevices(kEveryKind, scanTimeMs, stop);
        });
    }

    int otherGroup(size_t i) {
        const DeviceRecord rx = m_page->model()->device(m_page->model()->rowOf(mac(i).toStdString()));
        RoutingMatrixModel* matrix = m_page->matrix();
        return matrix->groupOfColumn(rx.last.groupId == matrix->groupOfColumn(0) ? 1 : 0);
    }

    // The matrix row or column of simulated device i.
    int matrixRow(size_t i) const {
        for (int row = 0; row < m_page->matrix()->rowCount(); ++row)
            if (QString::fromStdString(m_page->model()->device(m_page->matrix()->receiverRow(row)).last.mac) == mac(i))
                return row;
        return -1;
    }
    int matrixColumn(size_t i) const {
        for (int column = 0; column < m_page->matrix()->columnCount(); ++column)
            if (QString::fromStdString(m_page->model()->device(m_page->matrix()->transmitterRow(column)).last.mac) ==
                mac(i))
                return column;
        return -1;
    }

    // A click on receiver i's name in the row header.
    void pickReceiver(size_t i, Qt::KeyboardModifiers modifiers) {
        QHeaderView* names = m_page->matrixView()->verticalHeader();
        const int row = matrixRow(i);
        QTest::mouseClick(
            names->viewport(), Qt::LeftButton, modifiers,
            QPoint(names->width() / 2, names->sectionViewportPosition(row) + names->sectionSize(row) / 2));
    }

    // What the view's drop handling gets when the column header's drag is let go over a cell:
    // enter, move, drop. False when the view refused it.
    bool dropTransmitter(int column, int row) {
        RoutingMatrixView* view = m_page->matrixView();
        const std::unique_ptr<QMimeData> data(m_page->matrix()->transmitterData(column));
        const QPoint at = view->visualRect(m_page->matrix()->index(row, column)).center();
        QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, {});
        QApplication::sendEvent(view->viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, data.get(), Qt::LeftButton, {});
        QApplication::sendEvent(view->viewport(), &move);
        if (!enter.isAccepted() || !move.isAccepted()) return false;
        QDropEvent drop(QPointF(at), Qt::CopyAction, data.get(), Qt::LeftButton, {});
        QApplication::sendEvent(view->viewport(), &drop);
        return drop.isAccepted();
    }

    std::vector<std::string> sentTo(int32_t code) const {
        std::vector<std::string> macs;
        for (const SimRequest& request : Requests(*m_fleet, code)) macs.push_back(MacText(*request.device));
        std::sort(macs.begin(), macs.end());
        return macs;
    }

private Q_SLOTS:
    void init() {
        if (!NetworkReady()) QSKIP("needs a private network namespace (run scripts/test)");
    }
    void cleanup() {
        m_page.reset();
        m_scan.reset();
        m_fleet.reset();
        SetWindowRecorder(nullptr);
        ModalDialog::clearAnswers();
    }

    void refreshShowsEveryDeviceAndWhoStoppedAnswering() {
        open(MakeSimFleet(2, 3));
        QCOMPARE(m_page->model()->rowCount(), 0);  // nothing recorded yet
        refresh();
        QCOMPARE(m_page->model()->rowCount(), 5);
        for (int row = 0; row < 5; ++row)
            QCOMPARE(m_page->model()->index(row, FleetModel::StateColumn).data().toString(), QStringLiteral("online"));

        SimFaults silent;
        silent.silent = true;
        QVERIFY(m_fleet->setFaults(m_devices[3].mac, silent));
        refresh();
        const int row = m_page->model()->rowOf(mac(3).toStdString());
        QVERIFY(m_page->model()
                    ->index(row, FleetModel::StateColumn)
                    .data()
                    .toString()
                    .startsWith(QStringLiteral("offline, last seen ")));
        // The filters over what the inventory says.
        m_page->filterBox()->setText(mac(3).right(4).toLower());
        QCOMPARE(m_page->filter()->rowCount(), 1);
        // A receiver found, the transmitters are still there to route it to, and the line says so.
        QCOMPARE(m_page->matrix()->columnCount(), 2);
        QCOMPARE(m_page->matrixCoverage()->text(),
                 QStringLiteral("Matrix: 1 of 3 receivers; all 2 transmitters (the filter matches none)"));
        m_page->filterBox()->clear();
        QCOMPARE(m_page->filter()->rowCount(), 5);
        // The MAC column shows MACs whole: two units differ in their last digits.
        QTableView* view = m_page->view();
        const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
        for (size_t i = 0; i < m_devices.size(); ++i)
            QCOMPARE(view->fontMetrics().elidedText(mac(i), Qt::ElideRight,
                                                    view->columnWidth(FleetModel::MacColumn) - 2 * margin),
                     mac(i));
    }

    void menuFollowsTheSelection() {
        open(MakeSimFleet(1, 2));
        refresh();
        const QStringList one = Texts({"Device Settings…", "Firmware Upgrade…", "Rename…", "Reboot", "Forget"});
        const std::vector<std::pair<QStringList, QStringList>> cases{
            {{mac(1)}, one},
            {{mac(1), mac(2)}, Texts({"Firmware Upgrade…", "Forget"})},
            {{mac(0), mac(1)}, Texts({"Forget"})},
        };
        for (const auto& [selection, actions] : cases) {
            select(selection);
            std::unique_ptr<QMenu> menu = m_page->menuForSelection();
            QCOMPARE(Actions(*menu), actions);
        }
        // Backup, replace and the like come in before "Forget".
        m_page->addMenuExtension([](QMenu* menu, QWidget*, const std::vector<DeviceRecord>& devices) {
            menu->addAction(QStringLiteral("Replace with…"))->setEnabled(devices.size() == 1);
        });
        select({mac(1)});
        QCOMPARE(Actions(*m_page->menuForSelection()),
                 Texts({"Device Settings…", "Firmware Upgrade…", "Rename…", "Reboot", "Replace with…", "Forget"}));
    }

    // A click on a matrix cell sends the receiver that transmitter's group id, by MAC; a receiver
    // that refuses it is marked failed and the summary says so.
    void clickingACellRoutesTheReceiver() {
        open(MakeSimFleet(2, 2));
        refresh();
        RoutingMatrixModel* matrix = m_page->matrix();
        QCOMPARE(matrix->rowCount(), 2);
        QCOMPARE(matrix->columnCount(), 2);
        SimFaults refuse;
        refuse.deviceError = true;
        refuse.codes = {kSetGroupId};
        QVERIFY(m_fleet->setFaults(m_devices[3].mac, refuse));
        for (int row = 0; row < 2; ++row) {
            const DeviceRecord rx = m_page->model()->device(matrix->receiverRow(row));
            const int column = rx.last.groupId == matrix->groupOfColumn(0) ? 1 : 0;
            const int group = matrix->groupOfColumn(column);
            m_fleet->clearRequestLog();
            QAbstractItemView* view = m_page->matrixView();
            QSignalSpy done(m_page.get(), &FleetPage::commandFinished);
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                              view->visualRect(matrix->index(row, column)).center());
            QVERIFY(done.wait(15000));
            const bool refused = rx.last.mac == MacText(m_devices[3].mac);
            QCOMPARE(done.first().first().toString(), refused ? QStringLiteral("Route: 0 routed, 1 failed")
                                                              : QStringLiteral("Route: 1 routed, 0 failed"));
            // The event panel is read again after the command, a refused one too.
            QSignalSpy read(m_page.get(), &FleetPage::eventsRead);
            QVERIFY(read.wait(10000));
            const QString log = m_page->eventLog()->toPlainText();
            const QString line =
                QString::fromStdString(rx.last.mac) +
                (refused ? QStringLiteral("  change-failed  window") : QStringLiteral("  routed  window"));
            QVERIFY2(log.contains(line), qPrintable(QString(log).replace(QLatin1Char('\n'), QLatin1Char('|'))));
            const auto sent = Requests(*m_fleet, kSetGroupId);
            QVERIFY(!sent.empty());
            QCOMPARE(MacText(*sent[0].device), rx.last.mac);
            const int fleetRow = m_page->model()->rowOf(rx.last.mac);
            QCOMPARE(m_page->model()->mark(fleetRow), refused ? RowMark::Failed : RowMark::None);
            QCOMPARE(matrix->index(row, column).data(RoutingMatrixModel::RoutedRole).toBool(), !refused);
            if (!refused)
                QCOMPARE(
                    int(m_fleet->device(rx.last.mac == MacText(m_devices[2].mac) ? m_devices[2].mac : m_devices[3].mac)
                            ->groupId),
                    group);
        }
    }

    // Take mode: clicks only stage (pending marks, nothing sent); Take sends them all as one run, and
    // the one receiver that refuses is the one marked failed.
    void takeAppliesTheStagedBatch() {
        open(MakeSimFleet(2, 3));
        refresh();
        RoutingMatrixModel* matrix = m_page->matrix();
        QCOMPARE(matrix->rowCount(), 3);
        SimFaults refuse;
        refuse.deviceError = true;
        refuse.codes = {kSetGroupId};
        QVERIFY(m_fleet->setFaults(m_devices[4].mac, refuse));
        m_page->setTakeMode(true);
        m_fleet->clearRequestLog();
        QAbstractItemView* view = m_page->matrixView();
        for (int row = 0; row < 3; ++row) {
            const DeviceRecord rx = m_page->model()->device(matrix->receiverRow(row));
            const int column = rx.last.groupId == matrix->groupOfColumn(0) ? 1 : 0;
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                              view->visualRect(matrix->index(row, column)).center());
            QVERIFY(matrix->index(row, column).data(RoutingMatrixModel::PendingRole).toBool());
        }
        QVERIFY(Requests(*m_fleet, kSetGroupId).empty());
        QCOMPARE(matrix->staged().size(), size_t{3});

        QSignalSpy done(m_page.get(), &FleetPage::commandFinished);
        m_page->take();
        QVERIFY(done.wait(15000));
        QCOMPARE(done.first().first().toString(), QStringLiteral("Route: 2 routed, 1 failed"));
        QCOMPARE(Requests(*m_fleet, kSetGroupId).size(), size_t{3});
        QVERIFY(matrix->staged().empty());
        for (size_t i = 2; i < 5; ++i)
            QCOMPARE(m_page->model()->mark(m_page->model()->rowOf(mac(i).toStdString())),
                     i == 4 ? RowMark::Failed : RowMark::None);
        // The log has both outcomes, the refusal with what was asked.
        FlushWindowRecords();
        std::unique_ptr<Inventory> inventory = Inventory::Open(m_path);
        for (size_t i = 2; i < 5; ++i) {
            const std::string rx = mac(i).toStdString();
            const auto events = inventory->events({std::nullopt, rx, std::nullopt});
            QVERIFY(!events.empty());
            const EventRecord& last = events.back();
            QCOMPARE(last.origin, Origin::Window);
            QCOMPARE(last.kind, i == 4 ? EventKind::ChangeFailed : EventKind::Routed);
            const int group = m_page->model()->device(m_page->model()->rowOf(rx)).last.groupId;
            if (i != 4) QCOMPARE(last.newValue, std::to_string(group));
            if (i == 4) QVERIFY(last.newValue.rfind("group=", 0) == 0);
        }
    }

    // Typing a receiver's number, Enter, a transmitter's number, Enter routes it; an unknown number
    // sends nothing and says so.
    void keyboardRoutesByNumber() {
        open(MakeSimFleet(2, 2));
        refresh();
        const DeviceRecord rx = m_page->model()->device(m_page->model()->rowOf(mac(3).toStdString()));
        const DeviceRecord tx = m_page->model()->device(
            m_page->model()->rowOf(mac(rx.last.groupId == m_devices[0].groupId ? 1 : 0).toStdString()));
        QVERIFY(rx.last.groupId != tx.last.groupId);
        QLineEdit* entry = m_page->routeEntry();
        m_fleet->clearRequestLog();
        QTest::keyClicks(entry, QStringLiteral("999"));
        QTest::keyClick(entry, Qt::Key_Return);
        QCOMPARE(m_page->statusLine()->text(), QStringLiteral("No receiver has that number."));
        QSignalSpy done(m_page.get(), &FleetPage::commandFinished);
        QTest::keyClicks(entry, QString::number(rx.number));
        QTest::keyClick(entry, Qt::Key_Return);
        QTest::keyClicks(entry, QString::number(tx.number));
        QTest::keyClick(entry, Qt::Key_Return);
        QVERIFY(done.wait(15000));
        QCOMPARE(done.first().first().toString(), QStringLiteral("Route: 1 routed, 0 failed"));
        const auto sent = Requests(*m_fleet, kSetGroupId);
        QCOMPARE(sent.size(), size_t{1});
        QCOMPARE(MacText(*sent[0].device), rx.last.mac);
        QCOMPARE(int(m_fleet->device(m_devices[3].mac)->groupId), tx.last.groupId);
    }

    // A transmitter's column header dropped onto one of the receivers picked by their names routes
    // all of them as one run (the refusing one marked failed); cell clicks route but never pick.
    // Dropped onto a receiver not picked, it routes that one alone; in Take mode it only stages.
    void draggingATransmitterRoutesThePickedReceivers() {
        open(MakeSimFleet(3, 4));  // receivers 3 to 6 on groups 1, 2, 3, 1
        refresh();
        RoutingMatrixView* view = m_page->matrixView();
        QCOMPARE(m_page->matrix()->rowCount(), 4);
        SimFaults refuse;
        refuse.deviceError = true;
        refuse.codes = {kSetGroupId};
        QVERIFY(m_fleet->setFaults(m_devices[4].mac, refuse));
        pickReceiver(3, {});
        pickReceiver(4, Qt::ControlModifier);
        pickReceiver(6, Qt::ControlModifier);
        QCOMPARE(view->selectedReceiverRows().size(), size_t{3});
        m_page->setTakeMode(true);  // the click below only stages
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          view->visualRect(m_page->matrix()->index(matrixRow(5), 0)).center());
        QCOMPARE(view->selectedReceiverRows().size(), size_t{3});
        m_page->setTakeMode(false);

        const int column = matrixColumn(2);  // TX 3, group 3
        // The gesture's start: pressed on the transmitter's header and moved, a drag carrying its
        // MAC (the offscreen platform ends it at once; the drop is simulated below).
        QHeaderView* header = view->horizontalHeader();
        const QPoint press(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                           header->height() / 2);
        QTest::mousePress(header->viewport(), Qt::LeftButton, {}, press);
        QTest::mouseMove(header->viewport(), press + QPoint(0, 2 * QApplication::startDragDistance()));
        QDrag* drag = view->findChild<QDrag*>();
        QVERIFY(drag && drag->mimeData());
        QCOMPARE(drag->mimeData()->data(QString::fromLatin1(RoutingMatrixModel::kTransmitterMime)), mac(2).toLatin1());
        QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, press);
        QCOMPARE(view->selectedReceiverRows().size(), size_t{3});
        m_fleet->clearRequestLog();
        QSignalSpy done(m_page.get(), &FleetPage::commandFinished);
        QVERIFY(dropTransmitter(column, matrixRow(4)));
        QVERIFY(done.wait(15000));
        QCOMPARE(done.first().first().toString(), QStringLiteral("Route: 2 routed, 1 failed"));
        QCOMPARE(sentTo(kSetGroupId),
                 (std::vector<std::string>{mac(3).toStdString(), mac(4).toStdString(), mac(6).toStdString()}));
        for (size_t i : {3, 6}) QCOMPARE(int(m_fleet->device(m_devices[i].mac)->groupId), 3);
        QCOMPARE(m_page->model()->mark(m_page->model()->rowOf(mac(4).toStdString())), RowMark::Failed);
        QVERIFY(m_page->matrix()->index(matrixRow(6), column).data(RoutingMatrixModel::RoutedRole).toBool());

        m_fleet->clearRequestLog();
        done.clear();
        QVERIFY(dropTransmitter(matrixColumn(0), matrixRow(5)));
        QVERIFY(done.wait(15000));
        QCOMPARE(done.first().first().toString(), QStringLiteral("Route: 1 routed, 0 failed"));
        QCOMPARE(sentTo(kSetGroupId), std::vector<std::string>{mac(5).toStdString()});

        m_page->setTakeMode(true);
        m_fleet->clearRequestLog();
        QVERIFY(dropTransmitter(matrixColumn(1), matrixRow(3)));
        QCOMPARE(m_page->matrix()->staged().size(), size_t{3});
        QTest::qWait(50);
        QVERIFY(Requests(*m_fleet, kSetGroupId).empty());
    }

    // A receiver the last scan did not find is sent nothing, and the row says so instead of
    // "route failed".
    void anOfflineReceiverIsNotSentARoute() {
        open(MakeSimFleet(2, 2));
        refresh();
        SimFaults silent;
        silent.silent = true;
        QVERIFY(m_fleet->setFaults(m_devices[3].mac, silent));
        refresh();
        const int row = matrixRow(3);
        QVERIFY(row >= 0);
        const DeviceRecord rx = m_page->model()->device(m_page->matrix()->receiverRow(row));
        QVERIFY(!rx.online);
        const int column = rx.last.groupId == m_page->matrix()->groupOfColumn(0) ? 1 : 0;
        m_fleet->clearRequestLog();
        QCOMPARE(outcome([&] { m_page->routeReceivers({rx.last.mac}, m_page->matrix()->groupOfColumn(column)); }),
                 QStringLiteral("Route: 0 routed, 0 failed, 1 not sent (not in the last scan)"));
        QVERIFY(Requests(*m_fleet, kSetGroupId).empty());
        const QString state =
            m_page->model()->index(m_page->model()->rowOf(rx.last.mac), FleetModel::StateColumn).data().toString();
        QVERIFY2(state.startsWith(QStringLiteral("not sent: offline since ")), qPrintable(state));
    }

    // The row menu's main entries are buttons too, which assistive technology reaches: they follow
    // what the menu offers the selection and do what its entries do. The matrix names its cells.
    void selectionBarAndMatrixAreAccessible() {
        open(MakeSimFleet(1, 2));
        refresh();
        int replaced = 0;
        m_page->addMenuExtension([&](QMenu* menu, QWidget*, const std::vector<DeviceRecord>& devices) {
            if (devices.size() == 1) menu->addAction(QStringLiteral("Replace with…"), [&] { ++replaced; });
        });
        // The buttons as the accessibility tree has them.
        const auto buttons = [this] {
            std::map<QString, QAccessibleInterface*> found;
            std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
                if (!node) return;
                if (node->role() == QAccessible::Button || node->role() == QAccessible::PushButton)
                    found[node->text(QAccessible::Name)] = node;
                for (int i = 0; i < node->childCount(); ++i) walk(node->child(i));
            };
            walk(QAccessible::queryAccessibleInterface(m_page->selectionBar()));
            return found;
        };
        const QStringList names = Texts({"Device Settings…", "Firmware Upgrade…", "Replace with…"});
        const std::vector<std::pair<QStringList, QStringList>> cases{
            {{mac(1)}, names},
            {{mac(1), mac(2)}, Texts({"Firmware Upgrade…"})},
            {{mac(0), mac(1)}, {}},
        };
        for (const auto& [selection, enabled] : cases) {
            select(selection);
            QTest::qWait(10);  // the bar follows on the next turn of the event loop
            const auto found = buttons();
            for (const QString& name : names) {
                QVERIFY2(found.count(name), qPrintable(name));
                QCOMPARE(!found.at(name)->state().disabled, enabled.contains(name));
            }
        }
        select({mac(1)});
        QTest::qWait(10);
        QAccessibleInterface* replace = buttons().at(QStringLiteral("Replace with…"));
        QVERIFY(replace->actionInterface());
        replace->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(replaced, 1);

        QAccessibleInterface* table = QAccessible::queryAccessibleInterface(m_page->matrixView());
        QVERIFY(table && table->tableInterface());
        const DeviceRecord rx = m_page->model()->device(m_page->matrix()->receiverRow(0));
        const DeviceRecord tx = m_page->model()->device(m_page->matrix()->transmitterRow(0));
        QAccessibleInterface* cell = table->tableInterface()->cellAt(0, 0);
        QVERIFY(cell);
        QCOMPARE(
            cell->text(QAccessible::Name),
            QStringLiteral("receiver %1, transmitter %2: %3")
                .arg(QString::fromStdString(rx.last.name), QString::fromStdString(tx.last.name),
                     rx.last.groupId == tx.last.groupId ? QStringLiteral("routed") : QStringLiteral("not routed")));
        QStringList headers;
        for (int i = 0; i < table->childCount(); ++i)
            if (QAccessibleInterface* child = table->child(i);
                child && (child->role() == QAccessible::ColumnHeader || child->role() == QAccessible::RowHeader))
                headers << child->text(QAccessible::Name);
        QVERIFY2(headers.contains(QStringLiteral("transmitter %1, group %2")
                                      .arg(QString::fromStdString(tx.last.name))
                                      .arg(tx.last.groupId)),
                 qPrintable(headers.join(QLatin1Char('|'))));
        QVERIFY2(std::any_of(headers.begin(), headers.end(),
                             [&](const QString& h) {
                                 return h.startsWith(QStringLiteral("receiver ") +
                                                     QString::fromStdString(rx.last.name) + QStringLiteral(", "));
                             }),
                 qPrintable(headers.join(QLatin1Char('|'))));
    }

    // Two routes asked back to back, the first to a receiver that never answers: each ends with its
    // own outcome, in the order asked, and no row stays "routing…".
    void quickRoutesEachEndWithTheirOwnOutcome() {
        open(MakeSimFleet(2, 2));
        refresh();
        SimFaults silent;
        silent.silent = true;
        QVERIFY(m_fleet->setFaults(m_devices[2].mac, silent));
        const int silentGroup = otherGroup(2), answeringGroup = otherGroup(3);
        QSignalSpy done(m_page.get(), &FleetPage::commandFinished);
        m_page->routeReceivers({mac(2).toStdString()}, silentGroup);
        m_page->routeReceivers({mac(3).toStdString()}, answeringGroup);
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), 2, 30000);
        QCOMPARE(done.at(0).at(0).toString(), QStringLiteral("Route: 0 routed, 1 failed"));
        QCOMPARE(done.at(1).at(0).toString(), QStringLiteral("Route: 1 routed, 0 failed"));
        QCOMPARE(m_page->model()->mark(m_page->model()->rowOf(mac(2).toStdString())), RowMark::Failed);
        QCOMPARE(m_page->model()->mark(m_page->model()->rowOf(mac(3).toStdString())), RowMark::None);
        QCOMPARE(int(m_fleet->device(m_devices[3].mac)->groupId), answeringGroup);
        QCOMPARE(m_page->statusLine()->text(), QStringLiteral("Route: 1 routed, 0 failed"));
    }

    // The device is the truth for a route: one changed behind the window's back is put right even
    // though the last scan says it already has the group.
    void aRouteIsSentWhateverTheLastScanSays() {
        open(MakeSimFleet(2, 1));
        refresh();
        const int group = int(m_fleet->device(m_devices[2].mac)->groupId);
        QVERIFY(m_fleet->update(m_devices[2].mac, [group](SimDevice& d) { d.groupId = uint16_t(group + 1); }));
        QSignalSpy done(m_page.get(), &FleetPage::commandFinished);
        m_page->routeReceivers({mac(2).toStdString()}, group);
        QVERIFY(done.wait(15000));
        QCOMPARE(done.first().first().toString(), QStringLiteral("Route: 1 routed, 0 failed"));
        QCOMPARE(int(m_fleet->device(m_devices[2].mac)->groupId), group);
    }

    // A receiver locked from another front end (the service, a router client) keeps its route here too.
    void aLockedReceiverIsNotRouted() {
        open(MakeSimFleet(2, 2));
        refresh();
        const int group = int(m_fleet->device(m_devices[2].mac)->groupId);
        {
            const auto inventory = Inventory::Open(m_path);
            TakeReceiverLock(*inventory, {mac(2).toStdString(), "line protocol", "Hall staff", {}});
        }
        QSignalSpy done(m_page.get(), &FleetPage::commandFinished);
        m_page->routeReceivers({mac(2).toStdString(), mac(3).toStdString()}, group + 1);
        QVERIFY(done.wait(15000));
        QCOMPARE(done.first().first().toString(), QStringLiteral("Route: 1 routed, 0 failed, 1 not sent (locked)"));
        QCOMPARE(int(m_fleet->device(m_devices[2].mac)->groupId), group);
        QCOMPARE(int(m_fleet->device(m_devices[3].mac)->groupId), group + 1);
        const int row = m_page->model()->rowOf(mac(2).toStdString());
        QCOMPARE(m_page->model()->index(row, FleetModel::StateColumn).data().toString(),
                 QStringLiteral("not sent: locked by \"Hall staff\""));
        // The lock shows after the next read of the inventory too, in the list and the matrix.
        QSignalSpy read(m_page.get(), &FleetPage::inventoryRead);
        m_page->reload();
        QVERIFY(read.wait(10000));
        QVERIFY(m_page->model()
                    ->index(row, FleetModel::StateColumn)
                    .data()
                    .toString()
                    .contains(QStringLiteral("locked by \"Hall staff\"")));
        RoutingMatrixModel* matrix = m_page->matrix();
        QStringList lockedRows;
        for (int r = 0; r < matrix->rowCount(); ++r)
            if (matrix->headerData(r, Qt::Vertical).toString().startsWith(QStringLiteral("🔒 ")))
                lockedRows << matrix->headerData(r, Qt::Vertical, Qt::AccessibleTextRole).toString();
        QCOMPARE(lockedRows.size(), 1);
        QVERIFY2(lockedRows.first().endsWith(QStringLiteral(", locked")), qPrintable(lockedRows.first()));
    }

    // A route clicked while Refresh scans: the scan gives way (the route finds its receiver in the
    // tables the last complete scan left), scans again afterwards, and the matrix and the rows show
    // the group the device took.
    void aRouteDuringAScanShowsWhatTheDeviceTook() {
        open(MakeSimFleet(2, 2));
        refresh();
        std::atomic<int> scans = 0;
        countScans(scans);
        // Long enough for the route to come in while the scan runs.
        FindControl<QLineEdit>(m_scan.get(), ScanPage::IDC_EDIT_SCAN_TIME)->setText(QStringLiteral("3"));
        const int group = otherGroup(3);
        QSignalSpy done(m_page.get(), &FleetPage::commandFinished);
        QSignalSpy scanned(m_scan.get(), &ScanPage::scanFinished);
        QSignalSpy read(m_page.get(), &FleetPage::inventoryRead);
        m_page->refresh();
        QVERIFY(m_scan->scanning());
        // The scan's thread may start late on a busy machine: the route must come while it reads.
        QTRY_COMPARE_WITH_TIMEOUT(scans.load(), 1, 10000);
        m_page->routeReceivers({mac(3).toStdString()}, group);
        QVERIFY(done.wait(15000));
        QCOMPARE(done.first().first().toString(), QStringLiteral("Route: 1 routed, 0 failed"));
        QCOMPARE(int(m_fleet->device(m_devices[3].mac)->groupId), group);
        QTRY_COMPARE_WITH_TIMEOUT(scanned.size(), 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!read.isEmpty(), 10000);
        QCOMPARE(scans.load(), 2);  // the one that gave way, and the whole one after the route
        const DeviceRecord rx = m_page->model()->device(m_page->model()->rowOf(mac(3).toStdString()));
        QCOMPARE(rx.last.groupId, group);
        QCOMPARE(rx.online, true);
        RoutingMatrixModel* matrix = m_page->matrix();
        const int column = matrix->groupOfColumn(0) == group ? 0 : 1;
        QCOMPARE(matrix->groupOfColumn(column), group);
        QVERIFY(matrix->index(matrixRow(3), column).data(RoutingMatrixModel::RoutedRole).toBool());
    }

    // The scan page's own Start Scan pressed while a Fleet tab command has the device link: the
    // scan waits for the command (which finds its receiver in the tables and ends with its own
    // outcome), then runs once, whole.
    void startScanDuringACommandWaitsForIt() {
        open(MakeSimFleet(2, 2));
        refresh();
        std::atomic<int> scans = 0;
        countScans(scans);
        SimFaults slow;
        slow.replyDelayMs = 500;
        QVERIFY(m_fleet->setFaults(m_devices[3].mac, slow));
        const int group = otherGroup(3);
        QSignalSpy done(m_page.get(), &FleetPage::commandFinished);
        QSignalSpy scanned(m_scan.get(), &ScanPage::scanFinished);
        int scansWhenDone = -1;
        QObject listening;
        connect(m_page.get(), &FleetPage::commandFinished, &listening, [&] { scansWhenDone = scans.load(); });
        m_page->routeReceivers({mac(3).toStdString()}, group);
        m_scan->OnBnClickedStartScan();
        QVERIFY(!m_scan->scanning());
        QVERIFY(done.wait(15000));
        QCOMPARE(done.first().first().toString(), QStringLiteral("Route: 1 routed, 0 failed"));
        QCOMPARE(scansWhenDone, 0);
        QCOMPARE(int(m_fleet->device(m_devices[3].mac)->groupId), group);
        QTRY_COMPARE_WITH_TIMEOUT(scanned.size(), 1, 30000);
        QCOMPARE(scans.load(), 1);
        QCOMPARE(m_scan->m_rxList->itemCount(), 2);
    }

    void renameRebootAndForgetReachTheWireAndTheInventory() {
        open(MakeSimFleet(1, 2));
        refresh();
        const DeviceRecord rx = m_page->model()->device(m_page->model()->rowOf(mac(1).toStdString()));
        m_fleet->clearRequestLog();
        QSignalSpy read(m_page.get(), &FleetPage::inventoryRead);
        QCOMPARE(outcome([&] { m_page->renameDevice(rx, QStringLiteral("Lobby left")); }), QStringLiteral("Renamed."));
        QVERIFY(read.wait(10000));
        const auto names = Requests(*m_fleet, kSetName);
        QCOMPARE(names.size(), size_t{1});
        QCOMPARE(MacText(*names[0].device), mac(1).toStdString());
        QCOMPARE(m_fleet->device(m_devices[1].mac)->name, std::string("Lobby left"));
        QCOMPARE(m_page->model()->index(m_page->model()->rowOf(rx.last.mac), FleetModel::NameColumn).data().toString(),
                 QStringLiteral("Lobby left"));

        QCOMPARE(outcome([&] { m_page->rebootDevice(rx); }), QStringLiteral("Rebooting."));
        QCOMPARE(m_fleet->device(m_devices[1].mac)->reboots, 1);

        QCOMPARE(outcome([&] { m_page->forgetDevices({rx}); }), QStringLiteral("Forgot 1 device."));
        QCOMPARE(m_page->model()->rowOf(rx.last.mac), -1);
        FlushWindowRecords();
        std::unique_ptr<Inventory> inventory = Inventory::Open(m_path);
        QVERIFY(!inventory->device(rx.last.mac));
        QStringList kinds;
        for (const EventRecord& e : inventory->events())
            if (e.mac == rx.last.mac && e.kind != EventKind::SeenFirst)
                kinds << QString::fromUtf8(EventKindName(e.kind).data(), qsizetype(EventKindName(e.kind).size())) +
                             QLatin1Char(' ') +
                             QString::fromUtf8(OriginName(e.origin).data(), qsizetype(OriginName(e.origin).size()));
        QCOMPARE(kinds, Texts({"renamed window", "rebooted window"}));
        // The panel shows them, newest last.
        QSignalSpy reread(m_page.get(), &FleetPage::inventoryRead);
        m_page->reload();
        QVERIFY(reread.wait(10000));
        const QString log = m_page->eventLog()->toPlainText();
        QVERIFY2(
            log.contains(QStringLiteral("renamed  window  %1 -> Lobby left").arg(QString::fromStdString(rx.last.name))),
            qPrintable(QString(log).replace(QLatin1Char('\n'), QLatin1Char('|'))));
        QVERIFY2(log.contains(QStringLiteral("rebooted  window")), qPrintable(log));
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    IptvSilenceLog();
    FleetPageTest test;
    const int failed = QTest::qExec(&test, argc, argv);
    StopNetwork();
    return failed;
}

#include "fleet_page_test.moc"
