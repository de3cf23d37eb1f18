// What the window's setup pages and dialogs record into the inventory: per action against the
// simulated fleet, the event kinds with origin window and their texts; a settings read stores the
// settings and firmware; an inventory that cannot be written leaves the device work done.
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include "control_id.h"
#include "device_text.h"
#include "fleet_recorder.h"
#include "fleet_upgrade_dialog.h"
#include "inventory.h"
#include "ip_address_ctrl.h"
#include "ip_setup_dialog.h"
#include "message_box.h"
#include "modal_dialog.h"
#include "setup_rx_page.h"
#include "sim_env.h"
#include "upgrade_rx_dialog.h"
#include "window_recorder.h"

using namespace std::chrono_literals;
using namespace guisetuptest;

namespace {

bool QuickTick(std::chrono::milliseconds, std::stop_token stop) { return RealTick(5ms, stop); }

template <class T>
T* Control(QWidget* page, int id) {
    T* control = FindControl<T>(page, id);
    if (!control) qFatal("no control %d", id);
    return control;
}

SimMac SimMacOf(const DeviceInfo& entry) {
    SimMac mac;
    std::copy(std::begin(entry.macAddress), std::end(entry.macAddress), mac.begin());
    return mac;
}

FleetUpgradeOptions VirtualTime() {
    FleetUpgradeOptions o;
    o.now = FakeNow;
    o.sleepFor = [](std::chrono::milliseconds ms) { AdvanceClock(ms); };
    o.answerWait = 5s;
    return o;
}

// "kind origin old -> new", one event.
QString EventText(const EventRecord& e) {
    return QString::fromStdString(std::string(EventKindName(e.kind)) + " " + std::string(OriginName(e.origin)) + " " +
                                  e.oldValue + " -> " + e.newValue);
}

}  // namespace

class WindowRecordingTest : public QObject {
    Q_OBJECT

    SimEnv env_;
    QTemporaryDir dir_;
    std::string path_;
    std::vector<SimDevice> devices_;

    QString writeImage(const QString& name, int size) {
        const QString path = dir_.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(size, 'x')) != size)
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // The events after the device work, as EventText, leaving out the devices the scan added.
    QStringList recorded() {
        FlushWindowRecords();
        std::unique_ptr<Inventory> inventory = Inventory::Open(path_);
        QStringList texts;
        for (const EventRecord& e : inventory->events())
            if (e.kind != EventKind::SeenFirst) texts << EventText(e);
        return texts;
    }

    void onSetupPage(const std::function<void(RxSetupPage&)>& drive) {
        RxSetupPage page;
        page.setTick(QuickTick);
        QVERIFY(page.selectDevice(SimEnv::tableEntry(0, 0)));
        QTRY_VERIFY(!page.busy() && page.deviceIndex() == 0);
        QTRY_VERIFY(Control<QPushButton>(&page, 1077)->isEnabled());
        drive(page);
        QTRY_VERIFY_WITH_TIMEOUT(!page.busy(), 15000);
    }

    void onSetupIp(const std::function<void(IpSetupDialog&)>& drive) {
        bool driven = false;
        ModalDialog::answerNext([&](ModalDialog& dialog) {
            auto& setup = static_cast<IpSetupDialog&>(dialog);
            if (QTest::qWaitFor([&] { return !setup.busy(); }, 15000)) {
                drive(setup);
                driven = QTest::qWaitFor([&] { return !setup.busy(); }, 15000);
            }
            return int{ModalDialog::kIdCancel};
        });
        IpSetupDialog setup;
        setup.setDeviceKind(0);
        setup.setRebootWait([](uint32_t) {});
        setup.DoModal();
        QVERIFY(driven);
    }

    void upload(const QString& path) {
        RxUpgradeDialog dialog;
        dialog.setTick(QuickTick);
        dialog.setTargetDevice(SimEnv::tableEntry(0, 0));
        dialog.setKnownVersions("2.3.4", {});
        QSignalSpy finished(&dialog, &UpgradeDialogBase::uploadFinished);
        SystemDialogs::answerNextFileName(path);
        QTest::mouseClick(Control<QPushButton>(&dialog, 1118), Qt::LeftButton);
        SystemDialogs::answerNextMessage(QMessageBox::Ok);
        QTest::mouseClick(Control<QPushButton>(&dialog, 1119), Qt::LeftButton);
        AdvanceClock(std::chrono::hours(2));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        SystemDialogs::takeShownMessages();
    }

private Q_SLOTS:
    void initTestCase() {
        if (!testsupport::InPrivateNetns())
            QSKIP("needs a private network namespace: unshare -n sh -c 'ip link set lo up && ...'");
        QVERIFY(dir_.isValid());
    }

    void init() {
        static int run = 0;
        path_ = dir_.filePath(QStringLiteral("inventory-%1.sqlite").arg(++run)).toStdString();
        devices_ = MakeSimFleet(1, 2);
        for (SimDevice& d : devices_) d.firmwareVersion = "2.3.4";
    }

    void cleanup() {
        SetWindowRecorder(nullptr);
        SystemDialogs::clearAnswers();
        ModalDialog::clearAnswers();
        env_.stop();
    }

    void actionsAreRecordedWithOriginWindow_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("events");  // EventText; {ip}, {group}: the first receiver's
        QTest::newRow("setup page Update: one event per key the device took")
            << "update"
            << QStringList{QStringLiteral("setting-changed window baud=115200 -> baud=9600"),
                           QStringLiteral("routed window {group} -> 77")};
        QTest::newRow("setup page Reboot") << "reboot" << QStringList{QStringLiteral("rebooted window  -> ")};
        QTest::newRow("setup page Factory Reset")
            << "factory-reset" << QStringList{QStringLiteral("factory-reset window  -> ")};
        QTest::newRow("Setup Ip: new address, then the restart")
            << "setup-ip"
            << QStringList{QStringLiteral("address-changed window {ip} -> 127.0.0.99"),
                           QStringLiteral("rebooted window  -> ")};
        QTest::newRow("Setup Ip factory reset")
            << "setup-ip-reset" << QStringList{QStringLiteral("factory-reset window  -> ")};
        QTest::newRow("upgrade dialog: success names the old version and the file")
            << "upgrade" << QStringList{QStringLiteral("upgraded window 2.3.4 -> rx good.pkg")};
        QTest::newRow("upgrade dialog: failure says why")
            << "upgrade-fails"
            << QStringList{QStringLiteral("upgrade-failed window 2.3.4 -> rx good.pkg: Firmware Upgrade Is Failed!")};
        QTest::newRow("fleet upgrade: versions before and after, the failure's reason")
            << "fleet-upgrade"
            << QStringList{QStringLiteral("upgraded window 2.3.4 -> rx rx.pkg: 2.3.4"),
                           QStringLiteral("upgrade-failed window 2.3.4 -> rx rx.pkg: Firmware Upgrade Is Failed!")};
    }

    void actionsAreRecordedWithOriginWindow() {
        QFETCH(QString, action);
        QFETCH(QStringList, events);
        QVERIFY(env_.start(devices_, 2s));
        const DeviceInfo rx = SimEnv::tableEntry(0, 0);
        const DeviceInfo rx2 = SimEnv::tableEntry(0, 1);
        SimFaults failing;
        failing.upgradeFails = true;
        if (action == QStringLiteral("upgrade-fails")) QVERIFY(env_.fleet().setFaults(SimMacOf(rx), failing));
        if (action == QStringLiteral("fleet-upgrade")) QVERIFY(env_.fleet().setFaults(SimMacOf(rx2), failing));
        auto recorder = std::make_shared<FleetRecorder>(path_, InventoryOptions{}, Origin::Window);
        recorder->recordScan({SimEnv::tableEntry(1, 0)}, {rx, rx2}, {});
        SetWindowRecorder(recorder);

        if (action == QStringLiteral("update")) {
            onSetupPage([](RxSetupPage& page) {
                Control<QLineEdit>(&page, 1082)->setText(QStringLiteral("77"));
                Control<QComboBox>(&page, 1087)
                    ->setCurrentIndex(Control<QComboBox>(&page, 1087)->findText(QStringLiteral("9600")));
                QTest::mouseClick(Control<QPushButton>(&page, 1077), Qt::LeftButton);
            });
        } else if (action == QStringLiteral("reboot")) {
            onSetupPage(
                [](RxSetupPage& page) { QTest::mouseClick(Control<QPushButton>(&page, 1092), Qt::LeftButton); });
        } else if (action == QStringLiteral("factory-reset")) {
            onSetupPage([](RxSetupPage& page) {
                ModalDialog::answerNext(ModalDialog::kIdOk);
                QTest::mouseClick(Control<QPushButton>(&page, 1123), Qt::LeftButton);
            });
        } else if (action == QStringLiteral("setup-ip")) {
            onSetupIp([](IpSetupDialog& setup) {
                setup.addressCtrl(0)->setAddressText(QStringLiteral("127.0.0.99"));
                ModalDialog::answerNext(ModalDialog::kIdOk);
                setup.updateButton()->click();
            });
        } else if (action == QStringLiteral("setup-ip-reset")) {
            onSetupIp([](IpSetupDialog& setup) {
                ModalDialog::answerNext(ModalDialog::kIdOk);
                setup.OnBnClickedFactoryReset();
            });
        } else if (action == QStringLiteral("upgrade") || action == QStringLiteral("upgrade-fails")) {
            upload(writeImage(QStringLiteral("good.pkg"), 9000));
        } else if (action == QStringLiteral("fleet-upgrade")) {
            FleetUpgradeDialog dialog(nullptr, false, {rx, rx2});
            dialog.setJobOptions(VirtualTime());
            dialog.setImageFile(writeImage(QStringLiteral("rx.pkg"), 9000));
            dialog.findChild<QSpinBox*>()->setValue(5);
            QSignalSpy finished(&dialog, &FleetUpgradeDialog::runFinished);
            dialog.start();
            QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        }
        if (QTest::currentTestFailed()) return;
        for (QString& e : events)
            e.replace(QStringLiteral("{ip}"), DeviceAddressText(rx.ipAddress))
                .replace(QStringLiteral("{group}"), QString::number(rx.groupId));
        QCOMPARE(recorded(), events);

        std::unique_ptr<Inventory> inventory = Inventory::Open(path_);
        const std::optional<DeviceRecord> device = inventory->device(MacText(rx.macAddress));
        QVERIFY(device);
        if (action == QStringLiteral("update")) {
            // The page's read before and after Update: the settings table's keys, the firmware.
            QCOMPARE(device->firmware, std::string("2.3.4"));
            QVERIFY2(device->settings.find("\"baud\":9600") != std::string::npos, device->settings.c_str());
            QCOMPARE(device->last.groupId, 77);
        }
    }

    // The inventory's folder is a file: nothing can be recorded, and the device still reboots.
    void anUnwritableInventoryLeavesTheDeviceWorkDone() {
        QVERIFY(env_.start(devices_));
        QFile blocker(dir_.filePath(QStringLiteral("not-a-folder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        SetWindowRecorder(std::make_shared<FleetRecorder>(
            dir_.filePath(QStringLiteral("not-a-folder/inventory.sqlite")).toStdString(), InventoryOptions{},
            Origin::Window));
        onSetupPage([](RxSetupPage& page) { QTest::mouseClick(Control<QPushButton>(&page, 1092), Qt::LeftButton); });
        FlushWindowRecords();
        QCOMPARE(env_.fleet().device(SimMacOf(SimEnv::tableEntry(0, 0)))->reboots, 1);
    }
};

int main(int argc, char** argv) {
    UseOffscreenPlatform();
    QApplication app(argc, argv);
    WindowRecordingTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_recording_test.moc"
