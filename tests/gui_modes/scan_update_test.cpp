// The scan page's Update and Select Mode against simulated devices: what goes on the wire, what
// the tables hold afterwards, and what the user is told.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>

#include "close_up_combo.h"
#include "commands/device_table.h"
#include "control_id.h"
#include "device_text.h"
#include "fleet_recorder.h"
#include "gui_fixture.h"
#include "inventory.h"
#include "jobs/address_change.h"
#include "jobs/routing_update.h"
#include "list_editor.h"
#include "rename_dialog.h"
#include "scan_page.h"
#include "scan_page_commands.h"
#include "update_runner.h"

using namespace guimodes;

namespace {

constexpr int32_t kSetGroupId = 80;
constexpr int32_t kSetName = 84;

class ScanUpdateTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<DeviceFleet> m_fleet;
    std::unique_ptr<ScanPage> m_page;
    std::vector<SimDevice> m_devices;

    void open(std::vector<SimDevice> devices) {
        m_devices = std::move(devices);
        m_fleet = StartScannedFleet(m_devices);
        QVERIFY(m_fleet);
        m_page = std::make_unique<ScanPage>(m_dir.filePath(QStringLiteral("modes.xml")).toStdString());
        m_page->resize(900, 500);
        m_page->show();
        m_page->activate();
    }

    ScanPageCommands* commands() const { return m_page->commands(); }

    // Presses "Update" and waits for its outcome line.
    QString update() {
        QSignalSpy done(commands(), &ScanPageCommands::updateFinished);
        FindControl<QPushButton>(m_page.get(), ScanPage::IDC_BUTTON_UPDATE)->click();
        if (!done.wait(30000)) return QStringLiteral("(no outcome)");
        return done.first().first().toString();
    }

    void chooseGroupId(ListEditor* editor, int row, const QString& value) {
        editor->OnListClicked(row, 2);
        editor->combo()->setCurrentIndex(editor->combo()->findData(value));
        editor->combo()->hidePopup();
        QTRY_COMPARE(editor->list()->itemText(row, 2), value);
    }

private Q_SLOTS:
    void init() {
        if (!NetworkReady()) QSKIP("needs a private network namespace (run scripts/test)");
    }
    void cleanup() {
        m_page.reset();
        m_fleet.reset();
        ModalDialog::clearAnswers();
    }

    void oneReceiverChannelSendsOneGroupIdAndIsShownBusy() {
        open(MakeSimFleet(2, 3));
        QCOMPARE(m_page->m_rxList->itemCount(), 3);
        chooseGroupId(commands()->rxEditor(), 1, QStringLiteral("1"));

        QSignalSpy done(commands(), &ScanPageCommands::updateFinished);
        auto* updateButton = FindControl<QPushButton>(m_page.get(), ScanPage::IDC_BUTTON_UPDATE);
        updateButton->click();
        // Busy until the outcome arrives: no second Update, no scan meeting its replies.
        QVERIFY(!updateButton->isEnabled());
        QVERIFY(!FindControl<QPushButton>(m_page.get(), ScanPage::IDC_BUTTON_SCAN)->isEnabled());
        QVERIFY(done.wait(30000));
        QCOMPARE(done.first().first().toString(), QStringLiteral("Update: 1 sent, 0 failed"));
        QVERIFY(updateButton->isEnabled());
        QCOMPARE(commands()->updateStatus()->text(), QStringLiteral("Update: 1 sent, 0 failed"));

        QCOMPARE(ChangeCodes(*m_fleet), std::vector<int32_t>{kSetGroupId});
        const std::string rxMac = m_page->m_rxList->itemText(1, 3).toStdString();
        QCOMPARE(MacText(*m_fleet->requestLog().back().device), rxMac);
        QCOMPARE(CopyDeviceTable(false)[1].groupId, uint16_t{1});
    }

    void updateAndScanAreRecordedWithOriginWindow() {
        open(MakeSimFleet(2, 3));
        const std::string path = m_dir.filePath(QStringLiteral("inventory.sqlite")).toStdString();
        m_page->setRecorder(std::make_shared<FleetRecorder>(path, InventoryOptions{}, Origin::Window));
        chooseGroupId(commands()->rxEditor(), 1, QStringLiteral("1"));
        QCOMPARE(update(), QStringLiteral("Update: 1 sent, 0 failed"));
        const std::string rxMac = m_page->m_rxList->itemText(1, 3).toStdString();

        FindControl<QLineEdit>(m_page.get(), ScanPage::IDC_EDIT_SCAN_TIME)->setText(QStringLiteral("1"));
        QSignalSpy scanned(m_page.get(), &ScanPage::scanFinished);
        m_page->OnBnClickedStartScan();
        QVERIFY(scanned.wait(15000));

        std::unique_ptr<Inventory> inventory = Inventory::Open(path);
        QCOMPARE(inventory->devices().size(), size_t{5});
        QCOMPARE(inventory->device(rxMac)->last.groupId, 1);
        // The scan that followed saw the route the window made: no second event blaming someone else.
        std::vector<EventRecord> routed;
        for (const EventRecord& e : inventory->events())
            if (e.kind == EventKind::Routed) routed.push_back(e);
        QCOMPARE(routed.size(), size_t{1});
        QCOMPARE(routed[0].mac, rxMac);
        QCOMPARE(routed[0].newValue, std::string("1"));
        QVERIFY(routed[0].origin == Origin::Window);
        for (const DeviceRecord& device : inventory->devices()) QVERIFY(device.online);
    }

    void longRenameSendsFirst32BytesAndUntouchedNonAsciiNothing() {
        std::vector<SimDevice> devices = MakeSimFleet(1, 1);
        devices[1].name = "Écran Süd";
        open(devices);
        QCOMPARE(update(), QStringLiteral("Update: 0 sent, 0 failed"));
        QVERIFY(ChangeCodes(*m_fleet).empty());

        const QString longName(20, QChar(0x00E9));  // 40 bytes of UTF-8
        ModalDialog::answerNext([&](ModalDialog& dialog) {
            auto& rename = static_cast<RenameDialog&>(dialog);
            rename.edit()->setText(longName);
            rename.accept();
            return rename.result();
        });
        commands()->txEditor()->OnListDoubleClicked(0, 1);
        QCOMPARE(update(), QStringLiteral("Update: 1 sent, 0 failed"));
        const auto names = Requests(*m_fleet, kSetName);
        QCOMPARE(names.size(), size_t{1});
        const QByteArray sent(reinterpret_cast<const char*>(names[0].payload.data()) + 6, 32);
        QCOMPARE(sent, longName.toUtf8().left(32));
        QCOMPARE(QString::fromStdString(m_fleet->device(devices[0].mac)->name), longName.left(16));
    }

    void twoEntriesWithOneMacBothGetTheCommands() {
        open(MakeSimFleet(1, 3));
        std::vector<DeviceInfo> rx = CopyDeviceTable(false);
        DeviceInfo twin = rx[0];
        IptvUpdateDeviceInfo(0, 2, &twin);
        m_page->activate();
        // Only the first row names that MAC now.
        m_page->m_rxList->listModel()->setItemText(2, 3, QStringLiteral("000000000000"));
        chooseGroupId(commands()->rxEditor(), 0, QStringLiteral("9"));

        QCOMPARE(update(), QStringLiteral("Update: 2 sent, 0 failed"));
        QCOMPARE(Requests(*m_fleet, kSetGroupId).size(), size_t{2});
        rx = CopyDeviceTable(false);
        QCOMPARE(rx[0].groupId, uint16_t{9});
        QCOMPARE(rx[2].groupId, uint16_t{9});
    }

    void selectModeOfAbsentDevicesThenUpdateSendsNothing() {
        open(MakeSimFleet(1, 2));
        const MemoryListView tx(4, {{"1", "Gone", "4", "0A0000000001"}});
        const MemoryListView rx(4, {{"1", "Gone too", "4", "0A0000000002"}, {"2", "Elsewhere", "4", "0A0000000003"}});
        QCOMPARE(m_page->m_modeStore.addXmlModeNode("Away", tx, rx), StoreStatus::Ok);
        m_page->activate();

        // The user opens the mode list and picks the mode.
        QComboBox* modes = m_page->m_cmbMode;
        modes->showPopup();
        modes->setCurrentIndex(modes->findText(QStringLiteral("Away")));
        modes->hidePopup();
        QTRY_COMPARE(m_page->m_txList->itemText(0, 1), QStringLiteral("Gone"));
        QCOMPARE(m_page->m_rxList->itemText(1, 1), QStringLiteral("Elsewhere"));

        QCOMPARE(update(), QStringLiteral("Update: 0 sent, 0 failed"));
        QVERIFY(ChangeCodes(*m_fleet).empty());
    }

    void failedCommandIsNamedInTheOutcome() {
        open(MakeSimFleet(1, 2));
        SimFaults silent;
        silent.silent = true;
        silent.codes = {kSetGroupId};
        const QString failingMac = m_page->m_rxList->itemText(1, 3);
        const QString failingName = m_page->m_rxList->itemText(1, 1);
        QVERIFY(m_fleet->setFaults(*ParseSimMac(failingMac.toStdString()), silent));
        chooseGroupId(commands()->rxEditor(), 0, QStringLiteral("5"));
        chooseGroupId(commands()->rxEditor(), 1, QStringLiteral("5"));

        QCOMPARE(update(), QStringLiteral("Update: 2 sent, 1 failed - failed: %1 (%2)").arg(failingName, failingMac));
        // The table keeps the old value, so the next Update tries again.
        QVERIFY(CopyDeviceTable(false)[1].groupId != 5);
        // The row that failed is marked and says why, until an Update succeeds.
        DeviceListModel* rows = m_page->m_rxList->listModel();
        QVERIFY(rows->data(rows->index(1, 1), Qt::BackgroundRole).isValid());
        QVERIFY(!rows->data(rows->index(0, 1), Qt::BackgroundRole).isValid());
        const QString tip = rows->data(rows->index(1, 0), Qt::ToolTipRole).toString();
        QVERIFY2(tip.contains(QStringLiteral("Not updated: the device did not take TX Connected 5")), qPrintable(tip));
        QVERIFY2(tip.contains(QStringLiteral("MAC: ") + failingMac), qPrintable(tip));
        QVERIFY(m_fleet->setFaults(*ParseSimMac(failingMac.toStdString()), SimFaults{}));
        QCOMPARE(update(), QStringLiteral("Update: 1 sent, 0 failed"));
        QVERIFY(!rows->data(rows->index(1, 1), Qt::BackgroundRole).isValid());
    }

    // A tab switch keeps edits not sent yet, and the headings count the rows shown.
    void pendingEditsSurviveATabSwitch() {
        open(MakeSimFleet(2, 3));
        auto heading = [this](int id) { return FindControl<QGroupBox>(m_page.get(), id)->title(); };
        QCOMPARE(heading(ScanPage::IDC_STATIC_TX), QStringLiteral("Tx Device: 2"));
        chooseGroupId(commands()->rxEditor(), 1, QStringLiteral("1"));
        m_page->activate();  // back from the other tab
        QCOMPARE(m_page->m_rxList->itemText(1, 2), QStringLiteral("1"));
        QCOMPARE(heading(ScanPage::IDC_STATIC_TX), QStringLiteral("Tx Device: 2"));
        QCOMPARE(heading(ScanPage::IDC_STATIC_RX), QStringLiteral("Rx Device: 3"));
        QCOMPARE(update(), QStringLiteral("Update: 1 sent, 0 failed"));
        // Sent: the lists show the tables again, which now hold the new value.
        IptvClearDeviceTable(0);
        m_page->activate();
        QCOMPARE(m_page->m_rxList->itemCount(), 0);
        QCOMPARE(heading(ScanPage::IDC_STATIC_RX), QStringLiteral("Rx Device: 0"));
    }

    // What a device page changed shows in the rows, except where the user typed something else;
    // each row's tooltip has its address and the filter finds rows by address, MAC or name.
    void rowsFollowDevicePagesAndFilter() {
        open(MakeSimFleet(1, 3));
        DeviceListView* list = m_page->m_rxList;
        const std::vector<DeviceInfo> rx = CopyDeviceTable(false);
        chooseGroupId(commands()->rxEditor(), 0, QStringLiteral("9"));
        m_page->runFollowingTables([&] {
            for (const DeviceInfo& device : rx)
                IptvNoteDeviceChange(device.macAddress, [](DeviceInfo& entry) {
                    std::memcpy(entry.name, "Renamed", 8);
                    entry.groupId = 42;
                    entry.ipAddress[3] = static_cast<uint8_t>(entry.ipAddress[3] + 100);
                });
        });
        QCOMPARE(list->itemText(0, 1), QStringLiteral("Renamed"));
        QCOMPARE(list->itemText(0, 2), QStringLiteral("9"));  // the user's choice stays
        QCOMPARE(list->itemText(1, 2), QStringLiteral("42"));
        const QString moved = DeviceAddressText(CopyDeviceTable(false)[2].ipAddress);
        const QString tip = list->listModel()->data(list->listModel()->index(2, 1), Qt::ToolTipRole).toString();
        QVERIFY2(tip.startsWith(QStringLiteral("IP: ") + moved + QLatin1Char('\n')), qPrintable(tip));

        auto* filter = m_page->findChild<QLineEdit*>(QStringLiteral("rxFilter"));
        QVERIFY(filter);
        // The heading counts what is shown of what was found while a filter is set.
        const auto heading = [this] { return FindControl<QGroupBox>(m_page.get(), ScanPage::IDC_STATIC_RX)->title(); };
        filter->setText(moved);
        QCOMPARE(list->shownCount(), 1);
        QVERIFY(!list->isRowHidden(2));
        QCOMPARE(heading(), QStringLiteral("Rx Device: 1 of 3"));
        filter->setText(list->itemText(1, 3).toLower());
        QCOMPARE(list->shownCount(), 1);
        QVERIFY(!list->isRowHidden(1));
        filter->setText(QStringLiteral("nobody here"));
        QCOMPARE(heading(), QStringLiteral("Rx Device: 0 of 3"));
        filter->setText(QStringLiteral("renamed"));
        QCOMPARE(list->shownCount(), 3);
        QCOMPARE(heading(), QStringLiteral("Rx Device: 3 of 3"));
        filter->clear();
        QCOMPARE(list->shownCount(), 3);
        QCOMPARE(heading(), QStringLiteral("Rx Device: 3"));
    }
};

}  // namespace

int RunScanUpdateTest(int argc, char** argv) {
    ScanUpdateTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "scan_update_test.moc"
