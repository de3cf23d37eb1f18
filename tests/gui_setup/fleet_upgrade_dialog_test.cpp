// The fleet upgrade dialog against the simulated fleet on loopback: rows follow each device to its
// end, the summary, a failing device, and Stop.
#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <thread>

#include "commands/firmware_upload.h"
#include "fleet_upgrade_dialog.h"
#include "sim_env.h"

using namespace guisetuptest;
using namespace std::chrono_literals;

namespace {

QByteArray Image(int size) {
    QByteArray image(size, '\0');
    for (int i = 0; i < size; ++i) image[i] = static_cast<char>(i * 11 + 5);
    return image;
}

// The job on the fleet's clock: its pauses move that clock instead of waiting.
FleetUpgradeOptions VirtualTime() {
    FleetUpgradeOptions o;
    o.now = FakeNow;
    o.sleepFor = [](std::chrono::milliseconds ms) { AdvanceClock(ms); };
    o.answerWait = 5s;
    return o;
}

}  // namespace

class FleetUpgradeDialogTest : public QObject {
    Q_OBJECT

private:
    SimEnv env_;
    QTemporaryDir dir_;

    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = dir_.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    std::vector<DeviceInfo> receivers(int count) {
        std::vector<DeviceInfo> devices;
        for (int i = 0; i < count; ++i) devices.push_back(SimEnv::tableEntry(0, i));
        return devices;
    }

private Q_SLOTS:
    void initTestCase() {
        if (!testsupport::InPrivateNetns())
            QSKIP("needs a private network namespace: unshare -n sh -c 'ip link set lo up && ...'");
        QVERIFY(dir_.isValid());
    }
    void cleanup() { env_.stop(); }

    void rowsFollowEachDeviceToItsEnd() {
        std::vector<SimDevice> fleet = MakeSimFleet(0, 3);
        fleet[1].faults.upgradeFails = true;
        QVERIFY(env_.start(fleet, 2s));
        FleetUpgradeDialog dialog(nullptr, false, receivers(3));
        dialog.setJobOptions(VirtualTime());
        dialog.setImageFile(writeFile(QStringLiteral("rx.pkg"), Image(3 * 8192 + 5)));
        // The failure limit is raised so that the third device is still upgraded.
        dialog.findChild<QSpinBox*>()->setValue(5);
        QSignalSpy finished(&dialog, &FleetUpgradeDialog::runFinished);
        dialog.start();
        QVERIFY(dialog.running());
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        QCOMPARE(dialog.summaryText(), QStringLiteral("2 done, 1 failed, 0 skipped"));
        QCOMPARE(dialog.stateText(0), QStringLiteral("done ") + QString::fromStdString(fleet[0].firmwareVersion));
        QCOMPARE(dialog.stateText(1), QStringLiteral("failed: Firmware Upgrade Is Failed!"));
        QCOMPARE(dialog.progress(2), 100);
        QVERIFY(!dialog.running());
        for (int i : {0, 2}) QCOMPARE(env_.fleet().device(fleet[size_t(i)].mac)->upgrade.received, 3u * 8192 + 5);
    }

    // The bar shows how far each upload got: a refusal at the third of ten chunks leaves two tenths,
    // a device that failed after taking the whole image shows it whole.
    void theBarShowsHowFarTheUploadGot() {
        std::vector<SimDevice> fleet = MakeSimFleet(0, 3);
        fleet[0].faults.refuseChunkStatus = 9;
        fleet[0].faults.refuseChunkOffset = 2 * kUpgradeChunkBytes;
        fleet[1].faults.upgradeFails = true;
        QVERIFY(env_.start(fleet, 2s));
        FleetUpgradeDialog dialog(nullptr, false, receivers(3));
        dialog.setJobOptions(VirtualTime());
        dialog.setImageFile(writeFile(QStringLiteral("ten.pkg"), Image(10 * kUpgradeChunkBytes)));
        dialog.findChild<QSpinBox*>()->setValue(5);
        QSignalSpy finished(&dialog, &FleetUpgradeDialog::runFinished);
        dialog.start();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        QCOMPARE(dialog.stateText(0), QStringLiteral("failed: Firmware Refused By The Target System! (status 9)"));
        const std::vector<std::pair<int, int>> bars{{0, 20}, {1, 100}, {2, 100}};
        for (const auto& [row, percent] : bars) QCOMPARE(dialog.progress(row), percent);
    }

    void anUnreadableFileStartsNothing() {
        QVERIFY(env_.start(MakeSimFleet(0, 1)));
        FleetUpgradeDialog dialog(nullptr, false, receivers(1));
        dialog.setImageFile(dir_.filePath(QStringLiteral("missing.pkg")));
        dialog.start();
        QVERIFY(!dialog.running());
        QVERIFY(dialog.summaryText().startsWith(QStringLiteral("Cannot open the firmware file")));
        QCOMPARE(env_.fleet().requestCount(), 0u);
    }

    // Stop starts no further upload; the device writing is followed to its end, and closing the
    // dialog during the run waits for that.
    void stopFollowsTheDeviceWriting() {
        const std::vector<SimDevice> fleet = MakeSimFleet(0, 4);
        QVERIFY(env_.start(fleet, 1h));
        FleetUpgradeDialog dialog(nullptr, false, receivers(4));
        FleetUpgradeOptions options = VirtualTime();
        options.sleepFor = [](std::chrono::milliseconds) { std::this_thread::sleep_for(5ms); };
        dialog.setJobOptions(options);
        dialog.setImageFile(writeFile(QStringLiteral("big.pkg"), Image(2 * 1024 * 1024)));
        QSignalSpy finished(&dialog, &FleetUpgradeDialog::runFinished);
        dialog.show();
        dialog.start();
        QTRY_COMPARE_WITH_TIMEOUT(dialog.stateText(0), QStringLiteral("writing"), 30000);
        dialog.reject();
        QVERIFY(dialog.isVisible());
        QTest::qWait(300);
        QCOMPARE(finished.count(), 0);
        AdvanceClock(2h);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        QVERIFY(!dialog.isVisible());
        QVERIFY(dialog.stateText(0).startsWith(QStringLiteral("done")));
        QCOMPARE(dialog.stateText(3), QStringLiteral("skipped (stopped)"));
        QCOMPARE(env_.fleet().device(fleet[3].mac)->upgrade.received, 0u);
    }
};

int main(int argc, char** argv) {
    UseOffscreenPlatform();
    QApplication app(argc, argv);
    FleetUpgradeDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "fleet_upgrade_dialog_test.moc"
