// "Setup Ip" against simulated devices: what each change sends, and what the user is told.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "commands/device_table.h"
#include "device_list.h"
#include "device_text.h"
#include "gui_fixture.h"
#include "ip_address_ctrl.h"
#include "ip_setup_dialog.h"
#include "jobs/routing_update.h"

using namespace guimodes;

namespace {

constexpr int32_t kSetIp = 92;
constexpr int32_t kSetDhcp = 98;
constexpr int32_t kReboot = 100;
constexpr int kWaitMs = 15000;

bool WaitIdle(IpSetupDialog& dialog) {
    return QTest::qWaitFor([&] { return !dialog.busy(); }, kWaitMs);
}

class SetupIpTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DeviceFleet> m_fleet;
    std::vector<SimDevice> m_devices;
    uint32_t m_waitedMs = 0;

    // Opens the dialog on receivers, lets drive work on it once the first read is in, then closes it.
    void run(const std::function<void(IpSetupDialog&)>& drive) {
        bool driven = false;
        ModalDialog::answerNext([&](ModalDialog& dialog) {
            auto& setup = static_cast<IpSetupDialog&>(dialog);
            if (WaitIdle(setup)) {
                drive(setup);
                driven = true;
            }
            return int{ModalDialog::kIdCancel};
        });
        IpSetupDialog setup;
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
        ModalDialog::clearAnswers();
    }

    void updateSendsOnlyWhatChanged_data() {
        QTest::addColumn<int>("change");      // 0 nothing, 1 DHCP box, 2 address octet
        QTest::addColumn<int>("setIpFault");  // 0 none, 1 refused, 2 taken but its answers lost
        QTest::addColumn<QList<int>>("codes");
        QTest::addColumn<QString>("message");  // the box's first line; empty: no box
        QTest::addColumn<QString>("status");   // the status line afterwards
        QTest::addColumn<uint32_t>("waited");
        const QString success = QStringLiteral("Update Success!");
        QTest::newRow("nothing changed: nothing sent")
            << 0 << 0 << QList<int>{} << QString() << QStringLiteral("No changes: nothing was sent.") << 0u;
        QTest::newRow("DHCP only, no reboot") << 1 << 0 << QList<int>{kSetDhcp} << success << QString() << 0u;
        QTest::newRow("address, then reboot") << 2 << 0 << QList<int>{kSetIp, kReboot} << success << QString() << 2000u;
        QTest::newRow("refused address") << 2 << 1 << QList<int>{kSetIp}
                                         << QStringLiteral("The update of %1 did not complete.")
                                         << QStringLiteral("The device did not take the new address, mask and gateway.")
                                         << 0u;
        // Taken, and answered from where this PC cannot hear it: not reported as unchanged.
        QTest::newRow("address without an answer")
            << 2 << 2 << QList<int>{kSetIp} << QStringLiteral("The update of %1 did not complete.")
            << QStringLiteral(
                   "No answer to the new address, mask and gateway: the device may have taken them and now "
                   "be at 127.0.0.99, where its answers cannot reach this PC. \"Find by MAC\" asks for it "
                   "again; a scan from that subnet finds it there.")
            << 0u;
    }

    void updateSendsOnlyWhatChanged() {
        QFETCH(int, change);
        QFETCH(int, setIpFault);
        QFETCH(QList<int>, codes);
        QFETCH(QString, message);
        QFETCH(QString, status);
        QFETCH(uint32_t, waited);
        const DeviceInfo first = CopyDeviceTable(false).at(0);
        SimMac mac;
        std::copy(std::begin(first.macAddress), std::end(first.macAddress), mac.begin());
        if (setIpFault != 0) {
            SimFaults faults;
            faults.deviceError = setIpFault == 1;
            faults.dropNext = setIpFault == 2 ? 100 : 0;
            faults.codes = {kSetIp};
            QVERIFY(m_fleet->setFaults(mac, faults));
        }
        const QString label = DeviceLabel(first);

        QList<ShownBox> shown;
        run([&](IpSetupDialog& setup) {
            QCOMPARE(setup.windowTitle(), QStringLiteral("Setup Ip - ") + label);
            QCOMPARE(setup.addressCtrl(0)->addressText(),
                     QString::fromStdString(SimIpv4Text(m_fleet->device(mac)->ip)));
            QVERIFY(setup.statusLine()->text().isEmpty());
            m_fleet->clearRequestLog();
            if (change == 1) setup.dhcpBox()->click();
            if (change == 2) setup.addressCtrl(0)->setAddressText(QStringLiteral("127.0.0.99"));
            if (!message.isEmpty()) AnswerBox(&shown, 1);
            setup.updateButton()->click();
            QVERIFY(WaitIdle(setup));
            QVERIFY(setup.updateButton()->isEnabled());
            QCOMPARE(setup.statusLine()->text(), status);
            QList<int> sent;  // a command without an answer is tried again: once each here
            for (const int32_t code : ChangeCodes(*m_fleet))
                if (sent.isEmpty() || sent.back() != code) sent << code;
            QCOMPARE(sent, codes);
            QCOMPARE(setup.findByMacButton()->isVisibleTo(&setup), setIpFault == 2);
            if (setIpFault == 2) {
                // Asked by its MAC, it says where it is now.
                setup.findByMacButton()->click();
                QVERIFY(WaitIdle(setup));
                QCOMPARE(setup.statusLine()->text(),
                         QString::fromStdString(MacText(mac)) + QStringLiteral(" answers: its address is 127.0.0.99."));
                QCOMPARE(setup.addressCtrl(0)->addressText(), QStringLiteral("127.0.0.99"));
                QVERIFY(!setup.findByMacButton()->isVisibleTo(&setup));
            }
            if (message == QStringLiteral("Update Success!")) {
                // What the device took is not sent again.
                m_fleet->clearRequestLog();
                setup.updateButton()->click();
                QVERIFY(WaitIdle(setup));
                QCOMPARE(setup.statusLine()->text(), QStringLiteral("No changes: nothing was sent."));
                QVERIFY(ChangeCodes(*m_fleet).empty());
            }
        });
        if (message.isEmpty()) {
            QVERIFY(shown.isEmpty());
            QVERIFY(ChangeCodes(*m_fleet).empty());
            return;
        }
        QCOMPARE(shown.size(), qsizetype{1});
        QCOMPARE(shown[0].title, QStringLiteral("Setup Ip - ") + label);
        QCOMPARE(shown[0].message.section(QLatin1Char('\n'), 0, 0), message.arg(label));
        QVERIFY2(shown[0].message.contains(label), qPrintable(shown[0].message));
        QCOMPARE(m_waitedMs, waited);
        if (change == 2 && setIpFault == 0) {
            QCOMPARE(QString::fromStdString(SimIpv4Text(m_fleet->device(mac)->ip)), QStringLiteral("127.0.0.99"));
            // The table follows, so the setup pages talk to the new address.
            bool moved = false;
            for (const DeviceInfo& device : CopyDeviceTable(false))
                if (std::equal(mac.begin(), mac.end(), device.macAddress))
                    moved = DeviceAddressText(device.ipAddress) == QStringLiteral("127.0.0.99");
            QVERIFY(moved);
        }
    }

    // Nothing is sent when a field cannot be right; the message names the field.
    void invalidAddressesAreRefusedBeforeSending_data() {
        QTest::addColumn<int>("field");  // 0 address, 1 mask, 2 gateway
        QTest::addColumn<QString>("octets");
        QTest::addColumn<QString>("message");
        QTest::newRow("octet above 255") << 0 << "127.0.0.300"
                                         << "IP: the 4th number is 300; it must be 0 to 255";
        QTest::newRow("empty octet") << 0 << "127..0.5"
                                     << "IP: the 2nd number is empty";
        QTest::newRow("mask with a hole") << 1 << "255.0.255.0"
                                          << "Netmask: 255.0.255.0 is not a subnet mask (ones, then zeros, such as "
                                             "255.255.255.0)";
        QTest::newRow("gateway outside the subnet")
            << 2 << "10.0.0.1"
            << "Gateway: 10.0.0.1 is outside the subnet of %1 with mask 255.0.0.0";
        QTest::newRow("another device's address") << 0 << "OTHER"
                                                  << "IP: OTHER is already the address of LABEL";
    }
    void invalidAddressesAreRefusedBeforeSending() {
        QFETCH(int, field);
        QFETCH(QString, octets);
        QFETCH(QString, message);
        const std::vector<DeviceInfo> rx = CopyDeviceTable(false);
        const QString own = DeviceAddressText(rx.at(0).ipAddress);
        const QString other = DeviceAddressText(rx.at(1).ipAddress);
        octets.replace(QStringLiteral("OTHER"), other);
        message.replace(QStringLiteral("%1"), own)
            .replace(QStringLiteral("OTHER"), other)
            .replace(QStringLiteral("LABEL"), DeviceLabel(rx.at(1)));
        run([&](IpSetupDialog& setup) {
            m_fleet->clearRequestLog();
            IpAddressCtrl* control = setup.addressCtrl(field);
            const QStringList parts = octets.split(QLatin1Char('.'));
            for (int i = 0; i < 4; ++i) control->octetEdit(i)->setText(parts.value(i));
            setup.updateButton()->click();
            QVERIFY(!setup.busy());
            QCOMPARE(setup.statusLine()->text(), message + QStringLiteral("\nNothing was sent."));
            QVERIFY(control->property("flagged").toBool());
            QVERIFY(m_fleet->requestLog().empty());
        });
    }

    void dhcpBoxDisablesTheAddressControls() {
        const DeviceInfo first = CopyDeviceTable(false).at(0);
        SimMac mac;
        std::copy(std::begin(first.macAddress), std::end(first.macAddress), mac.begin());
        m_fleet->update(mac, [](SimDevice& device) { device.dhcp = true; });
        run([&](IpSetupDialog& setup) {
            QVERIFY(setup.dhcpBox()->isChecked());
            QVERIFY(!setup.addressCtrl(0)->isEnabled());
            setup.dhcpBox()->click();
            QVERIFY(setup.addressCtrl(0)->isEnabled() && setup.addressCtrl(2)->isEnabled());
        });
    }

    // A device that does not answer shows nothing of another device's, and Update stays off.
    void silentDeviceLeavesFieldsEmptyAndUpdateOff() {
        const DeviceInfo second = CopyDeviceTable(false).at(1);
        SimMac mac;
        std::copy(std::begin(second.macAddress), std::end(second.macAddress), mac.begin());
        SimFaults silent;
        silent.silent = true;
        QVERIFY(m_fleet->setFaults(mac, silent));
        run([&](IpSetupDialog& setup) {
            QVERIFY(!setup.addressCtrl(0)->isBlank());  // the first device answered
            QVERIFY(setup.updateButton()->isEnabled());
            m_fleet->clearRequestLog();
            setup.deviceCombo()->setCurrentIndex(1);
            setup.OnCbnSelendokDevice(1);
            QVERIFY(WaitIdle(setup));
            for (int i = 0; i < 3; ++i) QVERIFY(setup.addressCtrl(i)->isBlank());
            QVERIFY(!setup.updateButton()->isEnabled());
            QCOMPARE(setup.statusLine()->text(),
                     QStringLiteral("The device at ") + DeviceAddressText(second.ipAddress) +
                         QStringLiteral(" does not answer: its settings could not be read."));
            setup.OnBnClickedUpdate();
            QVERIFY(ChangeCodes(*m_fleet).empty());
            QCOMPARE(setup.deviceCombo()->itemText(1), DeviceNameText(second));
        });
    }

    void hiddenFactoryResetAsksFirst() {
        QList<ShownBox> shown;
        run([&](IpSetupDialog& setup) {
            QVERIFY(setup.factoryResetButton()->isHidden());
            m_fleet->clearRequestLog();
            AnswerBox(&shown, ModalDialog::kIdCancel);
            setup.OnBnClickedFactoryReset();
            QVERIFY(!setup.busy());
            AnswerBox(&shown, ModalDialog::kIdOk);
            setup.OnBnClickedFactoryReset();
            QVERIFY(QTest::qWaitFor([&] { return setup.result() == ModalDialog::kIdOk; }, kWaitMs));
        });
        QCOMPARE(shown.size(), qsizetype{2});
        QCOMPARE(shown[1].message.section(QLatin1Char('\n'), 0, 0), QStringLiteral("are you sure Factory Reset"));
        QVERIFY(shown[1].message.contains(DeviceLabel(CopyDeviceTable(false).at(0))));
        QCOMPARE(ChangeCodes(*m_fleet), std::vector<int32_t>{102});
    }

    void emptyTableLeavesUpdateDisabled() {
        IptvClearDeviceTable(1);
        IptvClearDeviceTable(0);
        ModalDialog::answerNext([](ModalDialog& dialog) {
            auto& setup = static_cast<IpSetupDialog&>(dialog);
            return setup.deviceCombo()->count() == 0 && !setup.updateButton()->isEnabled() ? 1 : 2;
        });
        IpSetupDialog setup;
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
