// The upgrade dialogs against simulated devices: file choosers, the upload with its status line,
// every kind of ending, and closing while an upload runs.
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "control_id.h"
#include "message_box.h"
#include "modal_dialog.h"
#include "sim_env.h"
#include "upgrade_rx_dialog.h"
#include "upgrade_tx_dialog.h"

using namespace std::chrono_literals;
using guisetuptest::SimEnv;

#define REQUIRE_NETNS()                                                                              \
    do {                                                                                             \
        if (!testsupport::InPrivateNetns())                                                          \
            QSKIP("needs a private network namespace: unshare -n sh -c 'ip link set lo up && ...'"); \
    } while (0)

namespace {

bool QuickTick(std::chrono::milliseconds, std::stop_token stop) { return RealTick(5ms, stop); }

template <class T>
T* Control(QWidget* dialog, int id) {
    T* control = FindControl<T>(dialog, id);
    if (!control) qFatal("no control %d", id);
    return control;
}

SimDevice DeviceOf(const std::vector<SimDevice>& fleet, SimKind kind) {
    return *std::find_if(fleet.begin(), fleet.end(), [&](const SimDevice& d) { return d.kind == kind; });
}

QByteArray Image(int size) {
    QByteArray image(size, '\0');
    for (int i = 0; i < size; ++i) image[i] = static_cast<char>(i * 7 + 3);
    return image;
}

}  // namespace

class UpgradeDialogTest : public QObject {
    Q_OBJECT

private:
    SimEnv env_;
    QTemporaryDir dir_;
    std::vector<SimDevice> devices_ = MakeSimFleet(1, 1);

    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = dir_.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // Chooses path with the "..." button and starts the upload; the result box is answered.
    void upload(UpgradeDialogBase& dialog, int chooseId, int upgradeId, const QString& path) {
        dialog.setTick(QuickTick);
        SystemDialogs::answerNextFileName(path);
        QTest::mouseClick(Control<QPushButton>(&dialog, chooseId), Qt::LeftButton);
        QVERIFY(Control<QPushButton>(&dialog, upgradeId)->isEnabled());
        SystemDialogs::answerNextMessage(QMessageBox::Ok);
        QTest::mouseClick(Control<QPushButton>(&dialog, upgradeId), Qt::LeftButton);
        QVERIFY(dialog.uploading());
        QVERIFY(!Control<QPushButton>(&dialog, upgradeId)->isEnabled());
    }

    QString m_expectedDevice;  // what the result's second line names

    void expectResult(QSignalSpy& finished, const QString& text, QProgressBar* bar, QLabel* status) {
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        const QList<SystemDialogs::ShownMessage> shown = SystemDialogs::takeShownMessages();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].title, QStringLiteral("Upgrade Result"));
        // The original text, then the reason in plain words, naming the device.
        QCOMPARE(shown[0].text.section(QLatin1Char('\n'), 0, 0), text);
        QVERIFY2(shown[0].text.section(QLatin1Char('\n'), 1).contains(m_expectedDevice), qPrintable(shown[0].text));
        QCOMPARE(bar->value(), 0);
        QCOMPARE(status->text(), QString());
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void cleanup() {
        m_expectedDevice.clear();
        SystemDialogs::clearAnswers();
        ModalDialog::clearAnswers();
        env_.stop();
    }

    void resultTable() {
        const std::vector<std::pair<int, QString>> rows{
            {2, QStringLiteral("Firmware Upgrade Is Success!")},
            {3, QStringLiteral("Firmware Upgrade Is Failed!")},
            {238, QStringLiteral("Firmware Upload Is Failed!")},
            {239, QStringLiteral("No Response From Target System!")},
            {240, QStringLiteral("Invalid Firmware Type!")},
            {241, QStringLiteral("Invalid Firmware Size!")},
            {242, QStringLiteral("Wrong Upload Position!")},
            {243, QStringLiteral("Invalid Write Size!")},
            {255, QStringLiteral("Target Device Memory Allocation Is Failed!")},
        };
        for (const auto& [state, text] : rows) {
            const auto result = UpgradeResultFor(state);
            QVERIFY(result);
            QCOMPARE(QString::fromLatin1(result->text), text);
            QCOMPARE(result->success, state == 2);
        }
        for (int state : {0, 1, 4, 244, 254}) QVERIFY(!UpgradeResultFor(state));
        QCOMPARE(UpgradingText(0), QStringLiteral("Upgrading"));
        QCOMPARE(UpgradingText(3), QStringLiteral("Upgrading..."));
        QCOMPARE(NextDotCount(8, 9), 9);
        QCOMPARE(NextDotCount(9, 9), 0);
        QCOMPARE(NextDotCount(9, 17), 10);
        QCOMPARE(NextDotCount(17, 17), 0);
    }

    void buttonsWaitForAChosenFile() {
        TxUpgradeDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Tx Upgrade"));
        QPushButton* tx = Control<QPushButton>(&dialog, 1103);
        QPushButton* encoder = Control<QPushButton>(&dialog, 1104);
        QVERIFY(!tx->isEnabled() && !encoder->isEnabled());
        SystemDialogs::answerNextFileName(QString());  // cancelled
        QTest::mouseClick(Control<QPushButton>(&dialog, 1101), Qt::LeftButton);
        QVERIFY(!tx->isEnabled());
        const QString path = writeFile(QStringLiteral("tx.pkg"), Image(10));
        SystemDialogs::answerNextFileName(path);
        QTest::mouseClick(Control<QPushButton>(&dialog, 1101), Qt::LeftButton);
        QVERIFY(tx->isEnabled() && !encoder->isEnabled());
        QCOMPARE(Control<QLineEdit>(&dialog, 1098)->text(), path);
    }

    void txUploadSucceeds() {
        REQUIRE_NETNS();
        // Slow chunk replies, so every chunk's offset is on the status line for a while.
        std::vector<SimDevice> devices = devices_;
        for (SimDevice& d : devices) {
            d.faults.codes = {37};
            d.faults.replyDelayMs = 200;
        }
        QVERIFY(env_.start(devices, 0ms));
        const SimDevice tx = DeviceOf(devices, SimKind::Tx);
        const QByteArray image = Image(20000);
        TxUpgradeDialog dialog;
        dialog.setTargetAddress(tx.ip.data());
        m_expectedDevice = QString::fromStdString(SimIpv4Text(tx.ip));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Tx Upgrade - ") + m_expectedDevice);
        QSignalSpy finished(&dialog, &UpgradeDialogBase::uploadFinished);
        QSignalSpy status(&dialog, &UpgradeDialogBase::statusTextChanged);
        Control<QLineEdit>(&dialog, 1098)->setText(QStringLiteral("/typed/but/ignored.pkg"));
        upload(dialog, 1101, 1103, writeFile(QStringLiteral("good.pkg"), image));
        expectResult(finished, QStringLiteral("Firmware Upgrade Is Success!"), Control<QProgressBar>(&dialog, 1110),
                     Control<QLabel>(&dialog, 1122));
        QCOMPARE(finished.at(0).at(0).toInt(), 2);
        QStringList lines;
        for (const QList<QVariant>& emitted : status) lines << emitted.at(0).toString();
        QCOMPARE(lines.mid(0, 3),
                 (QStringList{QStringLiteral("Uploading - (0 Byte)"), QStringLiteral("Uploading - (8192 Byte)"),
                              QStringLiteral("Uploading - (16384 Byte)")}));
        const SimUpgrade done = env_.fleet().device(tx.mac)->upgrade;
        QCOMPARE(done.imageKind, uint8_t{1});
        QCOMPARE(
            QByteArray(reinterpret_cast<const char*>(done.image.data()), static_cast<qsizetype>(done.image.size())),
            image);
        QVERIFY(Control<QPushButton>(&dialog, 1103)->isEnabled());  // ready for another go
    }

    void refusedImageKind() {
        REQUIRE_NETNS();
        std::vector<SimDevice> devices = devices_;
        for (SimDevice& d : devices) d.faults.refuseChunkStatus = 240;
        QVERIFY(env_.start(devices, 0ms));
        TxUpgradeDialog dialog;
        dialog.setTargetAddress(DeviceOf(devices, SimKind::Tx).ip.data());
        QSignalSpy finished(&dialog, &UpgradeDialogBase::uploadFinished);
        upload(dialog, 1100, 1104, writeFile(QStringLiteral("encoder.bin"), Image(20000)));
        expectResult(finished, QStringLiteral("Invalid Firmware Type!"), Control<QProgressBar>(&dialog, 1110),
                     Control<QLabel>(&dialog, 1122));
    }

    void silentDeviceFailsTheUpload() {
        REQUIRE_NETNS();
        std::vector<SimDevice> devices = devices_;
        for (SimDevice& d : devices) {
            d.faults.codes = {37};
            d.faults.silent = true;
        }
        QVERIFY(env_.start(devices, 0ms));
        RxUpgradeDialog dialog;
        dialog.setTargetAddress(DeviceOf(devices, SimKind::Rx).ip.data());
        QSignalSpy finished(&dialog, &UpgradeDialogBase::uploadFinished);
        upload(dialog, 1118, 1119, writeFile(QStringLiteral("rx.pkg"), Image(100)));
        expectResult(finished, QStringLiteral("Firmware Upload Is Failed!"), Control<QProgressBar>(&dialog, 1120),
                     Control<QLabel>(&dialog, 1121));
    }

    void rxDotsCycleWhileTheDeviceWrites() {
        REQUIRE_NETNS();
        QVERIFY(env_.start(devices_));  // writing lasts until the clock is moved
        RxUpgradeDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Rx Upgrade"));
        dialog.setTargetAddress(DeviceOf(devices_, SimKind::Rx).ip.data());
        QSignalSpy finished(&dialog, &UpgradeDialogBase::uploadFinished);
        QStringList upgrading;
        connect(&dialog, &UpgradeDialogBase::statusTextChanged, this, [&](const QString& text) {
            if (text.startsWith(QStringLiteral("Upgrading"))) upgrading << text;
        });
        upload(dialog, 1118, 1119, writeFile(QStringLiteral("rx.pkg"), Image(9000)));
        const QString full = UpgradingText(17);
        QTRY_VERIFY_WITH_TIMEOUT(upgrading.indexOf(full) >= 0 && upgrading.indexOf(full) + 1 < upgrading.size(), 30000);
        QCOMPARE(upgrading.first(), QStringLiteral("Upgrading"));
        for (qsizetype i = 1; i < upgrading.size(); ++i) {
            const int before = static_cast<int>(upgrading[i - 1].size() - 9);
            QCOMPARE(upgrading[i], UpgradingText(NextDotCount(before, 17)));
        }
        guisetuptest::AdvanceClock(std::chrono::hours(2));
        expectResult(finished, QStringLiteral("Firmware Upgrade Is Success!"), Control<QProgressBar>(&dialog, 1120),
                     Control<QLabel>(&dialog, 1121));
    }

    void unreadableFileIsReported() {
        REQUIRE_NETNS();
        QVERIFY(env_.start(devices_, 0ms));
        RxUpgradeDialog dialog;
        dialog.setTargetAddress(DeviceOf(devices_, SimKind::Rx).ip.data());
        QSignalSpy finished(&dialog, &UpgradeDialogBase::uploadFinished);
        const QString path = writeFile(QStringLiteral("gone.pkg"), Image(100));
        SystemDialogs::answerNextFileName(path);
        QTest::mouseClick(Control<QPushButton>(&dialog, 1118), Qt::LeftButton);
        QVERIFY(QFile::remove(path));
        SystemDialogs::answerNextMessage(QMessageBox::Ok);
        QTest::mouseClick(Control<QPushButton>(&dialog, 1119), Qt::LeftButton);
        QTRY_COMPARE(finished.count(), 1);
        const QList<SystemDialogs::ShownMessage> shown = SystemDialogs::takeShownMessages();
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown[0].text.startsWith(QStringLiteral("The firmware file cannot be read!")));
        QVERIFY(env_.commands({}).empty());
    }

    void closingWaitsForTheUpload() {
        REQUIRE_NETNS();
        QVERIFY(env_.start(devices_));  // writing lasts until the clock is moved
        RxUpgradeDialog dialog;
        dialog.setTargetAddress(DeviceOf(devices_, SimKind::Rx).ip.data());
        dialog.show();
        QSignalSpy finished(&dialog, &UpgradeDialogBase::uploadFinished);
        QSignalSpy status(&dialog, &UpgradeDialogBase::statusTextChanged);
        upload(dialog, 1118, 1119, writeFile(QStringLiteral("rx.pkg"), Image(100)));
        QTRY_VERIFY(status.count() > 0 && status.last().at(0).toString().startsWith(QStringLiteral("Upgrading")));
        ModalDialog::answerNext(ModalDialog::kIdOk);  // "close when it has ended?"
        dialog.reject();
        QVERIFY(dialog.isVisible());
        QCOMPARE(ModalDialog::pendingAnswers(), 0);
        guisetuptest::AdvanceClock(std::chrono::hours(2));
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(ModalDialog::kIdCancel));
    }
};

int main(int argc, char** argv) {
    guisetuptest::UseOffscreenPlatform();
    QApplication app(argc, argv);
    UpgradeDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "upgrade_dialog_test.moc"
