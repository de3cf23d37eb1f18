// "Setup Ip" against simulated devices: what each change sends, and what the user is told.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "device_table.h"
#include "gui_fixture.h"
#include "ip_address_ctrl.h"
#include "routing_update.h"
#include "setup_ip_dialog.h"

using namespace guimodes;

namespace {

constexpr int32_t kSetIp = 92;
constexpr int32_t kSetDhcp = 98;
constexpr int32_t kReboot = 100;
constexpr int kWaitMs = 15000;

bool WaitIdle(IPTV_SETUP_IP& dialog) {
    return QTest::qWaitFor([&] { return !dialog.busy(); }, kWaitMs);
}

class SetupIpTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DeviceFleet> m_fleet;
    std::vector<SimDevice> m_devices;
    uint32_t m_waitedMs = 0;

    // Opens the dialog on receivers, lets drive work on it once the first read is in, then closes it.
    void run(const std::function<void(IPTV_SETUP_IP&)>& drive) {
        bool driven = false;
        CModalDialog::answerNext([&](CModalDialog& dialog) {
            auto& setup = static_cast<IPTV_SETUP_IP&>(dialog);
            if (WaitIdle(setup)) {
                drive(setup);
                driven = true;
            }
            return int{CModalDialog::kIdCancel};
        });
        IPTV_SETUP_IP setup;
        setup.setDeviceKind(0);
        setup.setRebootWait([this](uint32_t ms) { m_waitedMs += ms; });
        setup.DoModal();
        QVERIFY(driven);
    }

private Q_SLOTS:
    void init() {
        if (!NetworkReady()) QSKIP("needs a private network namespace (run scripts/test)");
        m_devices = MakeSimFleet(1, 2);
        m_fleet = StartScannedFleet(m_devices);
        QVERIFY(m_fleet);
        m_waitedMs = 0;
    }
    void cleanup() {
        m_fleet.reset();
        CModalDialog::clearAnswers();
    }

    void updateSendsOnlyWhatChanged_data() {
        QTest::addColumn<int>("change");  // 0 nothing, 1 DHCP box, 2 address octet
        QTest::addColumn<bool>("refuseSetIp");
        QTest::addColumn<QList<int>>("codes");
        QTest::addColumn<QString>("message");
        QTest::addColumn<uint32_t>("waited");
        const QString success = QStringLiteral("Update Success!");
        QTest::newRow("nothing changed") << 0 << false << QList<int>{} << success << 0u;
        QTest::newRow("DHCP only, no reboot") << 1 << false << QList<int>{kSetDhcp} << success << 0u;
        QTest::newRow("address, then reboot") << 2 << false << QList<int>{kSetIp, kReboot} << success << 2000u;
        QTest::newRow("refused address") << 2 << true << QList<int>{kSetIp} << QStringLiteral("IptvRxSetIpAddress failed")
                                         << 0u;
    }

    void updateSendsOnlyWhatChanged() {
        QFETCH(int, change);
        QFETCH(bool, refuseSetIp);
        QFETCH(QList<int>, codes);
        QFETCH(QString, message);
        QFETCH(uint32_t, waited);
        const DeviceInfo first = CopyDeviceTable(false).at(0);
        SimMac mac;
        std::copy(std::begin(first.macAddress), std::end(first.macAddress), mac.begin());
        if (refuseSetIp) {
            SimFaults faults;
            faults.deviceError = true;
            faults.codes = {kSetIp};
            QVERIFY(m_fleet->setFaults(mac, faults));
        }

        QList<ShownBox> shown;
        run([&](IPTV_SETUP_IP& setup) {
            QCOMPARE(setup.addressCtrl(0)->addressText(), QString::fromStdString(SimIpv4Text(m_fleet->device(mac)->ip)));
            QVERIFY(setup.statusLine()->text().isEmpty());
            m_fleet->clearRequestLog();
            if (change == 1) setup.dhcpBox()->click();
            if (change == 2) setup.addressCtrl(0)->setAddressText(QStringLiteral("127.0.0.99"));
            AnswerBox(&shown, 1);
            setup.updateButton()->click();
            QVERIFY(!setup.updateButton()->isEnabled());
            QVERIFY(WaitIdle(setup));
            QVERIFY(setup.updateButton()->isEnabled());
        });
        QList<int> sent;
        for (int32_t code : ChangeCodes(*m_fleet)) sent.append(code);
        QCOMPARE(sent, codes);
        QCOMPARE(shown.size(), qsizetype{1});
        QCOMPARE(shown[0].title, QStringLiteral("warning"));
        QCOMPARE(shown[0].message, message);
        QCOMPARE(m_waitedMs, waited);
    }

    void dhcpBoxDisablesTheAddressControls() {
        const DeviceInfo first = CopyDeviceTable(false).at(0);
        SimMac mac;
        std::copy(std::begin(first.macAddress), std::end(first.macAddress), mac.begin());
        m_fleet->update(mac, [](SimDevice& device) { device.dhcp = true; });
        run([&](IPTV_SETUP_IP& setup) {
            QVERIFY(setup.dhcpBox()->isChecked());
            QVERIFY(!setup.addressCtrl(0)->isEnabled());
            setup.dhcpBox()->click();
            QVERIFY(setup.addressCtrl(0)->isEnabled() && setup.addressCtrl(2)->isEnabled());
        });
    }

    void silentDeviceShowsZerosAndSaysSo() {
        const DeviceInfo first = CopyDeviceTable(false).at(0);
        SimMac mac;
        std::copy(std::begin(first.macAddress), std::end(first.macAddress), mac.begin());
        SimFaults silent;
        silent.silent = true;
        QVERIFY(m_fleet->setFaults(mac, silent));
        run([&](IPTV_SETUP_IP& setup) {
            for (int i = 0; i < 3; ++i) QCOMPARE(setup.addressCtrl(i)->addressText(), QStringLiteral("0.0.0.0"));
            QVERIFY2(setup.statusLine()->text().contains(QStringLiteral("did not answer")),
                     qPrintable(setup.statusLine()->text()));
        });
    }

    void hiddenFactoryResetAsksFirst() {
        QList<ShownBox> shown;
        run([&](IPTV_SETUP_IP& setup) {
            QVERIFY(setup.factoryResetButton()->isHidden());
            m_fleet->clearRequestLog();
            AnswerBox(&shown, CModalDialog::kIdCancel);
            setup.OnBnClickedFactoryReset();
            QVERIFY(!setup.busy());
            AnswerBox(&shown, CModalDialog::kIdOk);
            setup.OnBnClickedFactoryReset();
            QVERIFY(QTest::qWaitFor([&] { return setup.result() == CModalDialog::kIdOk; }, kWaitMs));
        });
        QCOMPARE(shown.size(), qsizetype{2});
        QCOMPARE(shown[1].message, QStringLiteral("are you sure Factory Reset"));
        QCOMPARE(ChangeCodes(*m_fleet), std::vector<int32_t>{102});
    }

    void emptyTableLeavesUpdateDisabled() {
        IptvClearDeviceTable(1);
        IptvClearDeviceTable(0);
        CModalDialog::answerNext([](CModalDialog& dialog) {
            auto& setup = static_cast<IPTV_SETUP_IP&>(dialog);
            return setup.deviceCombo()->count() == 0 && !setup.updateButton()->isEnabled() ? 1 : 2;
        });
        IPTV_SETUP_IP setup;
        setup.setDeviceKind(1);
        QCOMPARE(setup.DoModal(), 1);
    }
};

}  // namespace

int RunSetupIpTest(int argc, char** argv) {
    SetupIpTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "setup_ip_test.moc"
