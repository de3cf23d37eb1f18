// The real window and scan page against an in-process simulated fleet on loopback. Runs only in a
// private network namespace (scripts/test).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "base/services.h"
#include "commands/device_table.h"
#include "commands/discovery.h"
#include "control_center_app.h"
#include "control_id.h"
#include "device_commands.h"
#include "fleet.h"
#include "fleet_recorder.h"
#include "inventory.h"
#include "ip_address_ctrl.h"
#include "main_window.h"
#include "message_dialogs.h"
#include "modal_dialog.h"
#include "net/platform.h"
#include "net/transport.h"
#include "netns_guard.h"
#include "qt_test_main.h"
#include "scan_page.h"

namespace {

constexpr SimMac kNamedTxMac{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
const char kFullName[] = "Conference-Room-Encoder-North-01";  // 32 bytes

QList<QStringList> TableRows(int isTx) { return DeviceTableRows(isTx != 0); }

// A stopped scan ends within its next tenth of a second; the rest is slack for a loaded machine.
constexpr qint64 kStopBoundMs = 1000;

std::array<uint8_t, 4> Get(void (*getter)(uint8_t*)) {
    std::array<uint8_t, 4> value{};
    getter(value.data());
    return value;
}

}  // namespace

class ScanPageTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<DeviceFleet> m_fleet;
    std::unique_ptr<ControlCenterApp> m_app;
    ScanPage* m_page = nullptr;
    std::atomic<int> m_socketBinds{0};

    template <class T>
    T* control(int id) {
        return FindControl<T>(m_page, id);
    }

    // Clicks "Start Scan" and waits for both workers to end; returns the bar's positions.
    QList<int> scanAndWait() {
        auto* bar = control<QProgressBar>(ScanPage::IDC_PROGRESS_SCAN);
        QSignalSpy positions(bar, &QProgressBar::valueChanged);
        QSignalSpy finished(m_page, &ScanPage::scanFinished);
        QSignalSpy progressDone(m_page, &ScanPage::progressFinished);
        m_fleet->clearRequestLog();
        control<QPushButton>(ScanPage::IDC_BUTTON_SCAN)->click();
        const bool ended =
            (finished.count() > 0 || finished.wait(30000)) && (progressDone.count() > 0 || progressDone.wait(30000));
        if (!ended) return {-1};
        QList<int> result;
        for (const QList<QVariant>& call : positions) result << call.at(0).toInt();
        return result;
    }

    int discoveryQueries() const {
        const std::vector<SimRequest> log = m_fleet->requestLog();
        return static_cast<int>(
            std::count_if(log.begin(), log.end(), [](const SimRequest& r) { return r.code == kDiscoveryQueryCode; }));
    }

private Q_SLOTS:
    void initTestCase() {
        if (!testsupport::InPrivateNetns())
            QSKIP("opens device ports: run inside a private network namespace (scripts/test)");
        QVERIFY(m_dir.isValid());
        qputenv("CORVANE_MODE_STORE", m_dir.filePath(QStringLiteral("modes.xml")).toLocal8Bit());
        qputenv("CORVANE_INVENTORY", m_dir.filePath(QStringLiteral("inventory.sqlite")).toLocal8Bit());
        m_app = std::make_unique<ControlCenterApp>();
        QString error;
        StartupOptions options;
        options.configPath = CORVANE_SOURCE_DIR "/config/corvane.conf.sample";
        options.localIp = std::array<uint8_t, 4>{127, 0, 0, 1};
        options.mask = std::array<uint8_t, 4>{255, 0, 0, 0};
        QVERIFY2(m_app->loadSettings(options, &error), qPrintable(error));

        FleetOptions fleetOptions;
        fleetOptions.cipherKey = m_app->settings().cipherKey;
        fleetOptions.cipherIv = m_app->settings().cipherIv;
        fleetOptions.loopbackOnly = true;
        m_fleet = std::make_unique<DeviceFleet>(fleetOptions);
        std::vector<SimDevice> devices = MakeSimFleet(3, 4);
        devices[1].mac = kNamedTxMac;
        devices[1].name = kFullName;
        devices[1].deviceId = 7;
        devices[1].groupId = 12;
        m_fleet->addDevices(devices);
        std::string fleetError;
        QVERIFY2(m_fleet->start(&fleetError), fleetError.c_str());

        IptvSetLogSink([this](LogStream, std::string_view line) {
            if (line.find("UDP Socket Bind done") != std::string_view::npos) ++m_socketBinds;
        });
        m_app->buildWindow();
        m_app->startLibrary(options);
        m_app->sheet()->showSheet();
        m_page = m_app->scanPage();
        QVERIFY(QTest::qWaitForWindowExposed(m_app->sheet()));
    }

    void cleanupTestCase() {
        if (m_app) m_app->shutdown();
        // The transport has let go of its reply port.
        int error = 0;
        const int fd = platform::OpenUdpListener(9012, 65536, &error);
        QVERIFY(fd != platform::kInvalidSocket);
        platform::CloseSocket(fd);
        m_app.reset();
        m_fleet.reset();
        IptvResetLogSink();
    }

    void windowHasTheTwoPagesThenFleetAndNoDialogButtons() {
        MainWindow* sheet = m_app->sheet();
        QCOMPARE(sheet->windowTitle(), QStringLiteral("Corvane Control Center"));
        QCOMPARE(sheet->tabWidget()->count(), 3);
        QCOMPARE(sheet->tabWidget()->tabText(0), QStringLiteral("Device Scan Page"));
        QCOMPARE(sheet->tabWidget()->tabText(1), QStringLiteral("Pre edit mode"));
        QCOMPARE(sheet->tabWidget()->tabText(2), QStringLiteral("Fleet"));
        QVERIFY(sheet->findChildren<QDialogButtonBox*>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
        QCOMPARE(control<QLineEdit>(ScanPage::IDC_EDIT_SCAN_TIME)->text(), QStringLiteral("3"));
        QCOMPARE(control<IpAddressCtrl>(ScanPage::IDC_IPADDRESS_LOCAL)->addressText(), QStringLiteral("127.0.0.1"));
        QCOMPARE(control<IpAddressCtrl>(ScanPage::IDC_IPADDRESS_MASK)->addressText(), QStringLiteral("255.0.0.0"));

        QString aboutTitle;
        ModalDialog::answerNext([&](ModalDialog& about) {
            aboutTitle = about.windowTitle();
            return 1;
        });
        QVERIFY(sheet->cornerButton()->isVisible());
        sheet->cornerButton()->click();
        QCOMPARE(aboutTitle, QStringLiteral("About Corvane Control Center"));
    }

    void threeSecondScanFillsSortedLists() {
        control<QLineEdit>(ScanPage::IDC_EDIT_SCAN_TIME)->setText(QStringLiteral("3"));
        const QList<int> positions = scanAndWait();
        QCOMPARE(positions, (QList<int>{1, 2, 3, 0}));
        QCOMPARE(control<QProgressBar>(ScanPage::IDC_PROGRESS_SCAN)->maximum(), 3);
        QCOMPARE(discoveryQueries(), IptvScanCycles(3000));

        QCOMPARE(m_page->m_txList->listModel()->rows(), TableRows(1));
        QCOMPARE(m_page->m_rxList->listModel()->rows(), TableRows(0));
        QCOMPARE(m_page->m_txList->itemCount(), 3);
        QCOMPARE(m_page->m_rxList->itemCount(), 4);
        QCOMPARE(control<QGroupBox>(ScanPage::IDC_STATIC_TX)->title(), QStringLiteral("Tx Device: 3"));
        QCOMPARE(control<QGroupBox>(ScanPage::IDC_STATIC_RX)->title(), QStringLiteral("Rx Device: 4"));
        for (int id : {ScanPage::IDC_BUTTON_SCAN, ScanPage::IDC_BUTTON_UPDATE, ScanPage::IDC_BUTTON_TX_SETUP,
                       ScanPage::IDC_BUTTON_RX_SETUP})
            QVERIFY(control<QPushButton>(id)->isEnabled());

        // The TX with device id 7 and group id 12: group id visible, device id in hidden column 0.
        const QList<QStringList>& tx = m_page->m_txList->listModel()->rows();
        const auto named = std::find_if(
            tx.begin(), tx.end(), [](const QStringList& row) { return row.value(3) == QLatin1String("001A2B3C4D5E"); });
        QVERIFY(named != tx.end());
        QCOMPARE(*named, (QStringList{QStringLiteral("7"), QString::fromLatin1(kFullName), QStringLiteral("12"),
                                      QStringLiteral("001A2B3C4D5E")}));
        QVERIFY(m_page->m_txList->isColumnHidden(0));
        QVERIFY(m_page->m_txList->isColumnHidden(3));
    }

    void blankOrZeroScanTimeScansOneSecond_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("zero") << QStringLiteral("0");
    }
    void blankOrZeroScanTimeScansOneSecond() {
        QFETCH(QString, text);
        control<QLineEdit>(ScanPage::IDC_EDIT_SCAN_TIME)->setText(text);
        QCOMPARE(scanAndWait(), (QList<int>{1, 0}));
        QCOMPARE(control<QProgressBar>(ScanPage::IDC_PROGRESS_SCAN)->maximum(), 1);
        QCOMPARE(discoveryQueries(), IptvScanCycles(1000));
        QCOMPARE(m_page->m_rxList->itemCount(), 4);
    }

    void maskAndAddressChanges() {
        auto* address = control<IpAddressCtrl>(ScanPage::IDC_IPADDRESS_LOCAL);
        auto* mask = control<IpAddressCtrl>(ScanPage::IDC_IPADDRESS_MASK);
        auto* scanButton = control<QPushButton>(ScanPage::IDC_BUTTON_SCAN);
        control<QLineEdit>(ScanPage::IDC_EDIT_SCAN_TIME)->setText(QStringLiteral("1"));
        struct Step {
            const char* address;
            const char* mask;
            std::array<uint8_t, 4> localIp, subnetMask, broadcast;
            int binds;  // sockets opened by the click
        };
        const Step steps[] = {
            {"127.0.0.1", "255.255.0.0", {127, 0, 0, 1}, {255, 255, 0, 0}, {127, 0, 255, 255}, 0},  // mask only
            {"127.0.0.2", "255.255.0.0", {127, 0, 0, 2}, {255, 255, 0, 0}, {127, 0, 255, 255}, 1},  // address only
            // Into another subnet: broadcasts must not stay with the old one.
            {"127.1.0.2", "255.255.0.0", {127, 1, 0, 2}, {255, 255, 0, 0}, {127, 1, 255, 255}, 1},
            {"127.0.0.1", "255.0.0.0", {127, 0, 0, 1}, {255, 0, 0, 0}, {127, 255, 255, 255}, 1},  // both
        };
        for (const Step& step : steps) {
            address->setAddressText(QString::fromLatin1(step.address));
            mask->setAddressText(QString::fromLatin1(step.mask));
            QSignalSpy finished(m_page, &ScanPage::scanFinished);
            QSignalSpy progressDone(m_page, &ScanPage::progressFinished);
            m_socketBinds = 0;
            scanButton->click();
            QCOMPARE(m_socketBinds.load(), step.binds);
            QCOMPARE(Get(IptvGetLocalIp), step.localIp);
            QCOMPARE(Get(IptvGetSubnetMask), step.subnetMask);
            QCOMPARE(Get(IptvGetBroadcastIp), step.broadcast);
            QVERIFY(!scanButton->isEnabled());
            QVERIFY(finished.wait(30000));
            QVERIFY(progressDone.count() > 0 || progressDone.wait(30000));
        }
    }

    // The sockets never get an address or mask the user did not type.
    void scanRefusesAddressesThatCannotBeRight_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("message");
        QTest::newRow("octet above 255") << "127.0.0.300"
                                         << "255.0.0.0"
                                         << "IP Address: the 4th number is 300; it must be 0 to 255";
        QTest::newRow("empty octet") << "127.0..1"
                                     << "255.0.0.0"
                                     << "IP Address: the 3rd number is empty";
        QTest::newRow("mask with a hole") << "127.0.0.1"
                                          << "255.0.255.0"
                                          << "Subnet Mask: 255.0.255.0 is not a subnet mask (ones, then zeros, such "
                                             "as 255.255.255.0)";
    }
    void scanRefusesAddressesThatCannotBeRight() {
        QFETCH(QString, address);
        QFETCH(QString, mask);
        QFETCH(QString, message);
        auto* addressField = control<IpAddressCtrl>(ScanPage::IDC_IPADDRESS_LOCAL);
        auto* maskField = control<IpAddressCtrl>(ScanPage::IDC_IPADDRESS_MASK);
        for (auto [field, text] : {std::pair{addressField, address}, std::pair{maskField, mask}}) {
            const QStringList parts = text.split(QLatin1Char('.'));
            for (int i = 0; i < 4; ++i) field->octetEdit(i)->setText(parts.value(i));
        }
        QString shown;
        ModalDialog::answerNext([&](ModalDialog& box) {
            shown = static_cast<MessageDialog&>(box).message();
            return 1;
        });
        m_socketBinds = 0;
        control<QPushButton>(ScanPage::IDC_BUTTON_SCAN)->click();
        QCOMPARE(shown, message + QStringLiteral("\nThe scan did not start."));
        QVERIFY(!m_page->scanning());
        QCOMPARE(m_socketBinds.load(), 0);
        QCOMPARE(Get(IptvGetLocalIp), (std::array<uint8_t, 4>{127, 0, 0, 1}));
        addressField->setAddressText(QStringLiteral("127.0.0.1"));
        maskField->setAddressText(QStringLiteral("255.0.0.0"));
    }

    // Another program takes the reply port while the sockets move: the scan says so instead of running
    // without sockets, and the next click tries again.
    void scanOnHeldPortsIsRefusedThenRetried() {
        auto* addressField = control<IpAddressCtrl>(ScanPage::IDC_IPADDRESS_LOCAL);
        auto* scanButton = control<QPushButton>(ScanPage::IDC_BUTTON_SCAN);
        control<QLineEdit>(ScanPage::IDC_EDIT_SCAN_TIME)->setText(QStringLiteral("1"));
        IptvNetworkDeinit();
        const int holder = socket(AF_INET, SOCK_DGRAM, 0);
        QVERIFY(holder >= 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(9012);
        QCOMPARE(bind(holder, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
        addressField->setAddressText(QStringLiteral("127.0.0.3"));

        QString shown;
        ModalDialog::answerNext([&](ModalDialog& box) {
            shown = static_cast<MessageDialog&>(box).message();
            return 1;
        });
        scanButton->click();
        QVERIFY2(shown.contains(QStringLiteral("in use")), qPrintable(shown));
        QVERIFY(shown.endsWith(QStringLiteral("\nThe scan did not start.")));
        QVERIFY(!m_page->scanning());

        close(holder);
        QSignalSpy finished(m_page, &ScanPage::scanFinished);
        QSignalSpy progressDone(m_page, &ScanPage::progressFinished);
        scanButton->click();
        QVERIFY(m_page->scanning());
        QVERIFY(finished.wait(30000));
        QVERIFY(progressDone.count() > 0 || progressDone.wait(30000));
        addressField->setAddressText(QStringLiteral("127.0.0.1"));
    }

    // "Stop" ends a long scan at once and keeps what it found; closing the window (the page's
    // shutdown) does not wait for the scan's time either.
    void longScanStopsAtOnce_data() {
        QTest::addColumn<bool>("close");
        QTest::newRow("Stop button") << false;
        QTest::newRow("window closing") << true;
    }
    void longScanStopsAtOnce() {
        QFETCH(bool, close);
        control<QLineEdit>(ScanPage::IDC_EDIT_SCAN_TIME)->setText(QStringLiteral("20"));
        auto* stop = m_page->findChild<QPushButton*>(QStringLiteral("stopScan"));
        QVERIFY(stop && !stop->isVisible());
        QSignalSpy finished(m_page, &ScanPage::scanFinished);
        control<QPushButton>(ScanPage::IDC_BUTTON_SCAN)->click();
        QVERIFY(stop->isVisible() && stop->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(m_page->m_rxList->itemCount(), 4, 5000);  // the first cycle's replies
        QElapsedTimer stopping;
        stopping.start();
        if (close)
            m_page->shutdown();
        else
            stop->click();
        QVERIFY(finished.count() > 0 || finished.wait(5000));
        const qint64 took = stopping.elapsed();
        QVERIFY2(took < kStopBoundMs, qPrintable(QStringLiteral("%1 ms").arg(took)));
        QVERIFY(!m_page->scanning());
        QVERIFY(!stop->isVisible());
        QVERIFY(control<QPushButton>(ScanPage::IDC_BUTTON_SCAN)->isEnabled());
        QCOMPARE(m_page->m_rxList->listModel()->rows(), TableRows(0));
        QCOMPARE(m_page->m_txList->itemCount(), 3);
        control<QLineEdit>(ScanPage::IDC_EDIT_SCAN_TIME)->setText(QStringLiteral("1"));
    }

    void switchingPagesDuringAScanShowsEachDeviceOnce() {
        control<QLineEdit>(ScanPage::IDC_EDIT_SCAN_TIME)->setText(QStringLiteral("2"));
        auto* bar = control<QProgressBar>(ScanPage::IDC_PROGRESS_SCAN);
        QSignalSpy positions(bar, &QProgressBar::valueChanged);
        QSignalSpy finished(m_page, &ScanPage::scanFinished);
        QSignalSpy progressDone(m_page, &ScanPage::progressFinished);
        control<QPushButton>(ScanPage::IDC_BUTTON_SCAN)->click();
        QVERIFY(positions.wait(10000));  // the first rows have been appended
        QTabWidget* tabs = m_app->sheet()->tabWidget();
        tabs->setCurrentIndex(1);
        tabs->setCurrentIndex(0);  // rebuilt from the partly filled table
        QVERIFY(finished.count() > 0 || finished.wait(30000));
        QVERIFY(progressDone.count() > 0 || progressDone.wait(30000));
        QCOMPARE(m_page->m_txList->listModel()->rows(), TableRows(1));
        QCOMPARE(m_page->m_rxList->listModel()->rows(), TableRows(0));
        QCOMPARE(m_page->m_rxList->itemCount(), 4);
    }

    // Coming back to the page keeps an edit not sent yet, and the headings count the rows shown.
    void reenteringThePageKeepsEditsAndCountsRows() {
        QTabWidget* tabs = m_app->sheet()->tabWidget();
        tabs->setCurrentIndex(1);
        tabs->setCurrentIndex(0);
        QCOMPARE(m_page->m_txList->listModel()->rows(), TableRows(1));
        QCOMPARE(control<QGroupBox>(ScanPage::IDC_STATIC_TX)->title(),
                 QStringLiteral("Tx Device: %1").arg(TableRows(1).size()));
        QCOMPARE(control<QGroupBox>(ScanPage::IDC_STATIC_RX)->title(), QStringLiteral("Rx Device: 4"));
        tabs->setCurrentIndex(1);
        m_page->m_txList->listModel()->setItemText(0, 1, QStringLiteral("edited, not sent"));
        tabs->setCurrentIndex(0);
        QCOMPARE(m_page->m_txList->itemText(0, 1), QStringLiteral("edited, not sent"));
        QCOMPARE(m_page->m_rxList->listModel()->rows(), TableRows(0));
        QCOMPARE(control<QGroupBox>(ScanPage::IDC_STATIC_TX)->title(),
                 QStringLiteral("Tx Device: %1").arg(TableRows(1).size()));
        QCOMPARE(control<QGroupBox>(ScanPage::IDC_STATIC_RX)->title(), QStringLiteral("Rx Device: 4"));
    }

    // The lists' row menus as buttons for the selected rows, reachable through the accessibility tree
    // (a screen reader or a test cannot open a right-click menu).
    void selectionBarsAreReachableByAssistiveTechnology() {
        QCOMPARE(scanAndWait().last(), 0);
        QVERIFY(m_page->m_rxList->itemCount() >= 2);
        const auto buttons = [this] {
            std::map<QString, QAccessibleInterface*> found;
            std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
                if (!node) return;
                if (node->role() == QAccessible::ToolBar &&
                    node->text(QAccessible::Name) != QStringLiteral("Selected receivers"))
                    return;
                if (node->role() == QAccessible::Button || node->role() == QAccessible::PushButton)
                    found[node->text(QAccessible::Name)] = node;
                for (int i = 0; i < node->childCount(); ++i) walk(node->child(i));
            };
            walk(QAccessible::queryAccessibleInterface(m_page));
            return found;
        };
        const QString settings = QString::fromUtf8("Device Settings…"),
                      upgrade = QString::fromUtf8("Firmware Upgrade…");
        const struct {
            QList<int> rows;
            bool settings, upgrade;
        } cases[] = {{{}, false, false}, {{0}, true, true}, {{0, 1}, false, true}};
        for (const auto& c : cases) {
            m_page->m_rxList->clearSelection();
            for (int row : c.rows)
                m_page->m_rxList->selectionModel()->select(m_page->m_rxList->model()->index(row, 0),
                                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
            const auto found = buttons();
            QVERIFY(found.count(settings) && found.count(upgrade));
            QCOMPARE(!found.at(settings)->state().disabled, c.settings);
            QCOMPARE(!found.at(upgrade)->state().disabled, c.upgrade);
        }
        // Pressing it opens the row's own page, as the menu does.
        m_page->m_rxList->clearSelection();
        m_page->m_rxList->selectRow(0);
        // The page runs its own loop; a timer closes it once it shows.
        QString opened;
        QTimer closer;
        closer.setInterval(20);
        connect(&closer, &QTimer::timeout, this, [&] {
            if (QWidget* page = QApplication::activeModalWidget()) {
                opened = QString::fromLatin1(page->metaObject()->className());
                page->close();
            }
        });
        closer.start();
        QAccessibleInterface* button = buttons().at(settings);
        QVERIFY(button->actionInterface());
        button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(opened, QStringLiteral("RxSetupPage"));
    }

    // A scan whose query never left (a wrong address, no route) says so and records nothing: recorded,
    // its empty tables would mark the whole fleet offline.
    void aScanThatCouldNotSendIsNotRecorded() {
        const QString path = m_dir.filePath(QStringLiteral("unsent.sqlite"));
        InventoryOptions options;
        options.offlineAfterScans = 1;
        auto recorder = std::make_shared<FleetRecorder>(path.toStdString(), options, Origin::Window);
        DeviceInfo tx{};
        tx.deviceType = kDeviceTypeTx;
        tx.macAddress[5] = 0x42;
        recorder->recordScan({tx}, {}, {});
        m_page->setRecorder(recorder);
        m_page->setScan([](int, const std::stop_token&) { return 0; });
        QString message;
        ModalDialog::answerNext([&](ModalDialog& dialog) {
            message = static_cast<MessageDialog&>(dialog).message();
            return ModalDialog::kIdOk;
        });
        control<QLineEdit>(ScanPage::IDC_EDIT_SCAN_TIME)->setText(QStringLiteral("1"));
        QSignalSpy finished(m_page, &ScanPage::scanFinished);
        control<QPushButton>(ScanPage::IDC_BUTTON_SCAN)->click();
        QVERIFY(finished.count() > 0 || finished.wait(30000));
        QTRY_VERIFY(!message.isEmpty());
        m_page->setScan({});
        m_page->setRecorder(nullptr);
        QVERIFY2(message.contains(QStringLiteral("could not be sent")), qPrintable(message));
        QVERIFY(message.contains(QStringLiteral("Nothing was recorded")));
        const auto devices = Inventory::Open(path.toStdString(), options)->devices();
        QCOMPARE(devices.size(), size_t{1});
        QVERIFY(devices.front().online);
    }

    // The scan and the progress pause are the page's to be replaced: a three-second scan then
    // steps its bar through the injected pause, shows what the scan filed, and takes no real seconds.
    void injectedScanAndPauseStepAScan() {
        const std::vector<SimDevice> devices = MakeSimFleet(2, 1, {127, 0, 0, 100});
        // Both run on workers: they count, the test checks afterwards.
        std::atomic<int> scans{0}, filed{0}, pauses{0}, scanTimeMs{0};
        m_page->setScan([&](int timeMs, const std::stop_token&) {
            ++scans;
            scanTimeMs = timeMs;
            uint8_t query[kDiscoveryQueryDataSize];
            IptvEncodeQueryData(IptvQueryRuleFor(2), query);
            for (const SimDevice& device : devices) {
                std::optional<SimReply> reply = SimAnswerDiscovery(device, query, sizeof query);
                if (!reply) continue;
                CommandSet set;
                set.code = reply->code;
                set.data = reply->data.data();
                set.length = static_cast<int32_t>(reply->data.size());
                if (IptvAddDeviceFromReply(&set)) ++filed;
            }
            IptvSortDeviceTables();
            return 1;
        });
        m_page->setTick([&](std::chrono::milliseconds pause, std::stop_token stop) {
            ++pauses;
            return pause == std::chrono::milliseconds(1000) && !stop.stop_requested();
        });
        control<QLineEdit>(ScanPage::IDC_EDIT_SCAN_TIME)->setText(QStringLiteral("3"));
        const QList<int> positions = scanAndWait();
        m_page->setScan({});
        m_page->setTick({});
        QCOMPARE(positions, (QList<int>{1, 2, 3, 0}));
        QCOMPARE(scans.load(), 1);
        QCOMPARE(scanTimeMs.load(), 3000);
        QCOMPARE(filed.load(), 3);
        QCOMPARE(pauses.load(), 4);
        QCOMPARE(m_page->m_txList->itemCount(), 2);
        QCOMPARE(m_page->m_rxList->itemCount(), 1);
        QCOMPARE(m_page->m_txList->listModel()->rows(), TableRows(1));
        QCOMPARE(control<QGroupBox>(ScanPage::IDC_STATIC_RX)->title(), QStringLiteral("Rx Device: 1"));
    }
};

GUI_TEST_MAIN(ScanPageTest)
#include "scan_page_test.moc"
