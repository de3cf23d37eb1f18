// The setup pages against simulated devices: what a selection reads into which control, what
// Update sends (only what differs, in order, up to the first failure), the status thread's rule
// for the buttons, and the reboot countdown with a stepped tick.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QtTest>
#include <mutex>

#include "commands/direct_command.h"
#include "control_id.h"
#include "device_list.h"
#include "ip_address_ctrl.h"
#include "message_dialogs.h"
#include "modal_dialog.h"
#include "setup_device_menu.h"
#include "setup_rx_page.h"
#include "setup_tx_page.h"
#include "setup_values.h"
#include "sim_env.h"
#include "upgrade_dialog_base.h"

using namespace std::chrono_literals;
using guisetuptest::SimEnv;

#define REQUIRE_NETNS()                                                                              \
    do {                                                                                             \
        if (!testsupport::InPrivateNetns())                                                          \
            QSKIP("needs a private network namespace: unshare -n sh -c 'ip link set lo up && ...'"); \
    } while (0)

namespace {

const std::set<int32_t> kRxStatusCodes{13, 15, 17, 263};
const std::set<int32_t> kTxStatusCodes{13, 15, 17};
const std::set<int32_t> kRxReadCodes{21, 25, 19, 23, 261, 27, 31, 263, 267, 269, 49};

// Paces the status thread without sleeping a real second.
bool QuickTick(std::chrono::milliseconds, std::stop_token stop) { return RealTick(20ms, stop); }

template <class T>
T* Control(QWidget* page, int id) {
    T* control = FindControl<T>(page, id);
    if (!control) qFatal("no control %d", id);
    return control;
}

SimDevice& DeviceOf(std::vector<SimDevice>& fleet, SimKind kind) {
    return *std::find_if(fleet.begin(), fleet.end(), [&](const SimDevice& d) { return d.kind == kind; });
}

std::vector<SimDevice> OneOfEach() { return MakeSimFleet(1, 1); }

// Replaces a link status of 1 by 2 in every receiver reply.
DirectExchangeFn gRealRxExchange = nullptr;
int LinkTwoExchange(const uint8_t target[4], const CommandSet* request, CommandSet* reply, int32_t expectedCode) {
    const int result = gRealRxExchange(target, request, reply, expectedCode);
    if (result == 0 && request->code == 13 && reply->length >= 2 && reply->data[1] == 1) reply->data[1] = 2;
    return result;
}

}  // namespace

class SetupPageTest : public QObject {
    Q_OBJECT

private:
    SimEnv env_;

    // Selects the first device of the page's kind and waits for its settings and a link.
    void selectFirst(SetupPageBase& page, int isTx, int updateId, TickFn tick = QuickTick) {
        page.setTick(std::move(tick));
        QVERIFY(page.selectDevice(SimEnv::tableEntry(isTx, 0)));
        QTRY_VERIFY(!page.busy() && page.deviceIndex() == 0);
        QTRY_VERIFY(Control<QPushButton>(&page, updateId)->isEnabled());
    }

    void update(SetupPageBase& page, int updateId) {
        env_.fleet().clearRequestLog();
        QTest::mouseClick(Control<QPushButton>(&page, updateId), Qt::LeftButton);
        QTRY_VERIFY(!page.busy());
    }

private Q_SLOTS:
    void cleanup() {
        IptvDirectSetExchange(DirectFamily::Rx, nullptr);
        ModalDialog::clearAnswers();
        env_.stop();
    }

    void valueRules() {
        const DeviceSetting& baud = PageSetting(DirectFamily::Rx, "baud");
        const std::vector<std::pair<int, int>> rates{{115200, 0}, {57600, 1}, {2400, 7}, {1200, 0}, {0, 0}};
        for (auto [value, position] : rates) QCOMPARE(ChoicePosition(baud, value), position);
        QCOMPARE(ChoiceValue(baud, 7), 2400);
        QCOMPARE(ChoiceValue(baud, 8), 115200);
        QCOMPARE(ChoiceValue(baud, -1), 115200);
        QCOMPARE(ChoicePosition(PageSetting(DirectFamily::Tx, "output-path"), 7), 0);
        QCOMPARE(ChoicePosition(PageSetting(DirectFamily::Tx, "output-path"), 3), 3);
        QCOMPARE(ChoicePosition(PageSetting(DirectFamily::Rx, "osd"), 5), 0);
        const DeviceSetting& hdDownscale = PageSetting(DirectFamily::Tx, "downscale-hd");
        QCOMPARE(ChoicePosition(hdDownscale, 1), 0);
        QCOMPARE(ChoicePosition(hdDownscale, 2), 1);
        QCOMPARE(ChoiceValue(hdDownscale, 1), 2);
        const DeviceSetting& screen = PageSetting(DirectFamily::Rx, "screen");
        QCOMPARE(ChoicePosition(screen, 0), 1);
        QCOMPARE(ChoicePosition(screen, 7), 0);
        QCOMPARE(ChoiceValue(screen, 1), 0);
        QCOMPARE(ChoiceValue(screen, 0), 1);
        QCOMPARE(MacFromText("0011"), (std::array<uint8_t, 6>{0x00, 0x11, 0, 0, 0, 0}));
        QCOMPARE(MacFromText("aBzz0011223344"), (std::array<uint8_t, 6>{0xAB, 0x00, 0x00, 0x11, 0x22, 0x33}));
        // 31 ASCII bytes and a two-byte character: the character does not fit and is left out whole.
        const std::string name = std::string(31, 'n') + "\xC3\xA9";
        const auto field = NameField(name);
        QCOMPARE(FieldText(field.data(), field.size()), std::string_view(name).substr(0, 31));
        const uint8_t full[4] = {'a', 'b', 'c', 'd'};
        QCOMPARE(FieldText(full, 4), std::string_view("abcd"));
    }

    void rxSelectionShowsEverySettingAndUpdateSendsOnlyChanges() {
        REQUIRE_NETNS();
        std::vector<SimDevice> devices = OneOfEach();
        SimDevice& rx = DeviceOf(devices, SimKind::Rx);
        rx.name = "Lobby RX";
        rx.dhcp = true;
        rx.groupId = 300;
        rx.baudRate = 1200;
        rx.screenMode = 0;
        rx.infoDisplayMode = 5;
        rx.streamingMode = 1;
        rx.mac = {0x02, 0x00, 0xA1, 0x00, 0x00, 0x2F};
        rx.firmwareVersion = "2.3.4";
        QVERIFY(env_.start(devices));

        RxSetupPage page;
        selectFirst(page, 0, 1077);
        if (QTest::currentTestFailed()) return;
        const QString address = QString::fromStdString(SimIpv4Text(rx.ip));
        QCOMPARE(Control<QLineEdit>(&page, 1091)->text(), QStringLiteral("Lobby RX"));
        QCOMPARE(Control<QLabel>(&page, 1069)->text(), QStringLiteral("Lobby RX"));
        QCOMPARE(Control<QLabel>(&page, 1070)->text(), address);
        QVERIFY(Control<QCheckBox>(&page, 1081)->isChecked());
        QCOMPARE(Control<IpAddressCtrl>(&page, 1078)->addressText(), address);
        QCOMPARE(Control<IpAddressCtrl>(&page, 1079)->addressText(), QStringLiteral("255.0.0.0"));
        QCOMPARE(Control<QLineEdit>(&page, RxSetupPage::kGroupIdEdit)->text(), QStringLiteral("300"));
        QCOMPARE(Control<QComboBox>(&page, 1087)->currentText(), QStringLiteral("115200"));
        QCOMPARE(Control<QComboBox>(&page, 1085)->currentText(), QStringLiteral("Screen Off"));
        QCOMPARE(Control<QComboBox>(&page, 1094)->currentText(), QStringLiteral("Info Display Auto Mode"));
        QCOMPARE(Control<QComboBox>(&page, 1126)->currentText(), QStringLiteral("Multicast"));
        QCOMPARE(Control<QLineEdit>(&page, 1086)->text(), QStringLiteral("0200A100002F"));
        QCOMPARE(Control<QLabel>(&page, 1097)->text(), QStringLiteral("2.3.4"));
        QCOMPARE(Control<QLabel>(&page, 1072)->text(), QStringLiteral("Link Up"));

        // The same entry again reads nothing.
        env_.fleet().clearRequestLog();
        Q_EMIT Control<QComboBox>(&page, 1035)->activated(0);
        QVERIFY(!page.busy());
        QCOMPARE(env_.commands(kRxStatusCodes), std::vector<std::string>{});

        // The unknown baud rate and display mode go out as what the page shows; a short MAC padded
        // with zeros. Then everything is read back. (The 4-digit group edit cannot hold "70000";
        // the low-16-bit rule is in valueRules and, live, on the 5-digit bit rate of the TX page.)
        Control<QLineEdit>(&page, RxSetupPage::kGroupIdEdit)->setText(QStringLiteral("1234"));
        Control<QLineEdit>(&page, 1086)->setText(QStringLiteral("0011"));
        update(page, 1077);
        std::vector<std::string> sent = env_.commands(kRxStatusCodes);
        QVERIFY(sent.size() > 4);
        QCOMPARE(std::vector<std::string>(sent.begin(), sent.begin() + 4),
                 (std::vector<std::string>{"7:0001c200", "5:04d2", "9:001100000000", "265:00"}));
        QCOMPARE(sent[4], std::string("21:00"));  // the re-read
        QCOMPARE(Control<QLineEdit>(&page, RxSetupPage::kGroupIdEdit)->text(), QStringLiteral("1234"));
        QCOMPARE(Control<QLineEdit>(&page, 1086)->text(), QStringLiteral("001100000000"));
        const std::optional<SimDevice> after = env_.fleet().device({0x00, 0x11, 0, 0, 0, 0});
        QVERIFY(after);
        QCOMPARE(after->baudRate, 115200u);
        QCOMPARE(after->groupId, uint16_t{1234});
        QCOMPARE(after->infoDisplayMode, uint8_t{0});
    }

    void failingWriteEndsUpdate() {
        REQUIRE_NETNS();
        std::vector<SimDevice> devices = OneOfEach();
        QVERIFY(env_.start(devices));
        const SimMac mac = DeviceOf(devices, SimKind::Rx).mac;
        RxSetupPage page;
        selectFirst(page, 0, 1077);
        if (QTest::currentTestFailed()) return;
        // Nothing changed: nothing sent, nothing re-read.
        update(page, 1077);
        QCOMPARE(env_.commands(kRxStatusCodes), std::vector<std::string>{});

        SimFaults faults;
        faults.codes = {5};
        faults.deviceError = true;
        env_.fleet().setFaults(mac, faults);
        Control<QComboBox>(&page, 1087)->setCurrentIndex(5);  // 9600
        Control<QLineEdit>(&page, RxSetupPage::kGroupIdEdit)->setText(QStringLiteral("12"));
        Control<QLineEdit>(&page, 1091)->setText(QStringLiteral("Renamed"));
        update(page, 1077);
        // Baud written, group id refused, the name never tried; then everything read again.
        const std::vector<std::string> sent = env_.commands(kRxStatusCodes);
        QVERIFY(sent.size() > 2);
        QCOMPARE(std::vector<std::string>(sent.begin(), sent.begin() + 2),
                 (std::vector<std::string>{"7:00002580", "5:000c"}));
        QCOMPARE(sent[2], std::string("21:00"));
        QCOMPARE(env_.fleet().device(mac)->name, DeviceOf(devices, SimKind::Rx).name);
        QVERIFY(Control<QPushButton>(&page, 1077)->isEnabled());
        // The page says what failed, marks its field and shows what the device holds now.
        const QString status = page.findChild<QLabel*>(QStringLiteral("statusLine"))->text();
        QVERIFY2(status.startsWith(QStringLiteral("Group ID was not changed: ")), qPrintable(status));
        QVERIFY2(status.contains(QString::fromStdString(SimIpv4Text(DeviceOf(devices, SimKind::Rx).ip))),
                 qPrintable(status));
        QVERIFY(Control<QLineEdit>(&page, RxSetupPage::kGroupIdEdit)->property("failed").toBool());
        // (This device takes the value and then reports an error: the page shows what it holds.)
        QCOMPARE(Control<QLineEdit>(&page, RxSetupPage::kGroupIdEdit)->text(),
                 QString::number(env_.fleet().device(mac)->groupId));
        QCOMPARE(Control<QComboBox>(&page, 1087)->currentText(), QStringLiteral("9600"));
        QCOMPARE(Control<QLineEdit>(&page, 1091)->text(), QString::fromStdString(DeviceOf(devices, SimKind::Rx).name));
    }

    // A device that does not answer shows nothing (not zeros, not another device's values), keeps
    // its name in the selector and leaves Update off.
    void silentDeviceShowsNothingAndUpdateStaysOff() {
        REQUIRE_NETNS();
        std::vector<SimDevice> devices = MakeSimFleet(0, 2);
        QVERIFY(env_.start(devices));
        RxSetupPage page;
        selectFirst(page, 0, 1077);
        if (QTest::currentTestFailed()) return;
        const DeviceInfo second = SimEnv::tableEntry(0, 1);
        SimMac mac;
        std::copy(std::begin(second.macAddress), std::end(second.macAddress), mac.begin());
        SimFaults silent;
        silent.silent = true;
        env_.fleet().setFaults(mac, silent);
        auto* combo = Control<QComboBox>(&page, 1035);
        const QString name = combo->itemText(1);
        combo->setCurrentIndex(1);
        Q_EMIT combo->activated(1);
        QTRY_VERIFY_WITH_TIMEOUT(!page.busy(), 60000);
        const QString address = QString::fromStdString(Ipv4Text(second.ipAddress));
        QCOMPARE(page.findChild<QLabel*>(QStringLiteral("statusLine"))->text(),
                 QStringLiteral("The device at ") + address +
                     QStringLiteral(" does not answer: its settings could not be read."));
        for (int id : {1078, 1079, 1080}) QVERIFY(Control<IpAddressCtrl>(&page, id)->isBlank());
        for (int id : {1082, 1086}) QVERIFY(Control<QLineEdit>(&page, id)->text().isEmpty());
        QCOMPARE(Control<QLabel>(&page, 1069)->text(), QStringLiteral("-----"));
        QCOMPARE(Control<QLabel>(&page, 1070)->text(), address);
        QCOMPARE(combo->itemText(1), name);
        QTest::qWait(100);
        for (int id : {1077, 1092, 1111, 1123}) QVERIFY(!Control<QPushButton>(&page, id)->isEnabled());
    }

    // Nothing out of range or against a rule is cut to fit and sent: the page says which field and why.
    void outOfRangeNumbersAreRefused() {
        REQUIRE_NETNS();
        QVERIFY(env_.start(MakeSimFleet(2, 1)));
        TxSetupPage page;
        selectFirst(page, 1, 1055);
        if (QTest::currentTestFailed()) return;
        Control<QLineEdit>(&page, 1043)->setText(QStringLiteral("70000"));
        update(page, 1055);
        QCOMPARE(env_.commands(kTxStatusCodes), std::vector<std::string>{});
        QCOMPARE(page.findChild<QLabel*>(QStringLiteral("statusLine"))->text(),
                 QStringLiteral("FHD bit rate (Kbps): 70000 is not a number from 0 to 65535\nNothing was sent."));
        QVERIFY(Control<QLineEdit>(&page, 1043)->property("failed").toBool());
        Control<IpAddressCtrl>(&page, 1038)->setAddressText(QStringLiteral("255.0.255.0"));
        Control<QLineEdit>(&page, 1043)->setText(QStringLiteral("7000"));
        update(page, 1055);
        QCOMPARE(env_.commands(kTxStatusCodes), std::vector<std::string>{});
        QVERIFY(page.findChild<QLabel*>(QStringLiteral("statusLine"))->text().startsWith(QStringLiteral("Netmask: ")));
        // A pasted name with terminal codes: the one name rule, nothing sent.
        Control<IpAddressCtrl>(&page, 1038)->setAddressText(QStringLiteral("255.255.255.0"));
        Control<QLineEdit>(&page, 1089)->setText(QStringLiteral("Hall\x1b[2J"));
        update(page, 1055);
        QCOMPARE(env_.commands(kTxStatusCodes), std::vector<std::string>{});
        QCOMPARE(page.findChild<QLabel*>(QStringLiteral("statusLine"))->text(),
                 QStringLiteral("Device Name: \"Hall\\x1B[2J\" holds a control character or a byte that is not "
                                "UTF-8\nNothing was sent."));
        // 20 characters the field takes, 40 bytes the device cannot: refused, not cut (the one name rule).
        Control<QLineEdit>(&page, 1089)->setText(QString(20, QChar(0xFC)));
        update(page, 1055);
        QCOMPARE(env_.commands(kTxStatusCodes), std::vector<std::string>{});
        QVERIFY(page.findChild<QLabel*>(QStringLiteral("statusLine"))
                    ->text()
                    .endsWith(QStringLiteral("40 bytes long (a name holds at most 32)\nNothing was sent.")));
        // The other transmitter's group: two transmitters may not share one.
        Control<QLineEdit>(&page, 1089)->setText(QStringLiteral("Stage"));
        const uint16_t taken = SimEnv::tableEntry(1, 1).groupId;
        Control<QLineEdit>(&page, 1068)->setText(QString::number(taken));
        update(page, 1055);
        QCOMPARE(env_.commands(kTxStatusCodes), std::vector<std::string>{});
        QVERIFY2(page.findChild<QLabel*>(QStringLiteral("statusLine"))
                     ->text()
                     .startsWith(QStringLiteral("group: %1 is also the group of transmitter ").arg(taken)),
                 qPrintable(page.findChild<QLabel*>(QStringLiteral("statusLine"))->text()));
        QVERIFY(Control<QLineEdit>(&page, 1068)->property("failed").toBool());
    }

    // After an accepted address the page, the shared table and the lists follow the device.
    void addressChangeMovesTheEntry() {
        REQUIRE_NETNS();
        std::vector<SimDevice> devices = OneOfEach();
        QVERIFY(env_.start(devices));
        const SimMac mac = DeviceOf(devices, SimKind::Rx).mac;
        RxSetupPage page;
        selectFirst(page, 0, 1077);
        if (QTest::currentTestFailed()) return;
        Control<IpAddressCtrl>(&page, 1078)->setAddressText(QStringLiteral("127.0.0.77"));
        update(page, 1077);
        QCOMPARE(env_.fleet().device(mac)->ip, (SimIpv4{127, 0, 0, 77}));
        QCOMPARE(Control<QLabel>(&page, 1070)->text(), QStringLiteral("127.0.0.77"));
        QCOMPARE(Ipv4Text(SimEnv::tableEntry(0, 0).ipAddress), std::string("127.0.0.77"));
        QTRY_VERIFY2(Control<QPushButton>(&page, 1077)->isEnabled(),
                     qPrintable(page.findChild<QLabel*>(QStringLiteral("statusLine"))->text() +
                                Control<QLabel>(&page, 1072)->text()));  // the status poll reaches it there
        // Nothing differs any more.
        update(page, 1077);
        QCOMPARE(env_.commands(kRxStatusCodes), std::vector<std::string>{});
        QCOMPARE(page.findChild<QLabel*>(QStringLiteral("statusLine"))->text(),
                 QStringLiteral("No changes: nothing was sent."));
    }

    // Factory reset asks first, naming the device; "Cancel" sends nothing.
    void factoryResetAsksNamingTheDevice() {
        REQUIRE_NETNS();
        std::vector<SimDevice> devices = OneOfEach();
        QVERIFY(env_.start(devices));
        const SimDevice rx = DeviceOf(devices, SimKind::Rx);
        RxSetupPage page;
        selectFirst(page, 0, 1077);
        if (QTest::currentTestFailed()) return;
        QString title, message;
        ModalDialog::answerNext([&](ModalDialog& dialog) {
            title = dialog.windowTitle();
            message = static_cast<MessageDialog&>(dialog).message();
            return ModalDialog::kIdCancel;
        });
        env_.fleet().clearRequestLog();
        QTest::mouseClick(Control<QPushButton>(&page, 1123), Qt::LeftButton);
        QCOMPARE(ModalDialog::pendingAnswers(), 0);
        QVERIFY(!page.busy());
        QCOMPARE(env_.fleet().device(rx.mac)->factoryResets, 0);
        const QString label = QString::fromStdString(rx.name) + QStringLiteral(" (") +
                              QString::fromStdString(SimIpv4Text(rx.ip)) + QLatin1Char(')');
        QCOMPARE(message.section(QLatin1Char('\n'), 0, 0), QStringLiteral("are you sure Factory Reset"));
        QVERIFY2(message.contains(label), qPrintable(message));
        QVERIFY2(title.contains(label), qPrintable(title));
    }

    void renameReachesTableAndCombo() {
        REQUIRE_NETNS();
        QVERIFY(env_.start(OneOfEach()));
        RxSetupPage page;
        selectFirst(page, 0, 1077);
        if (QTest::currentTestFailed()) return;
        Control<QLineEdit>(&page, 1091)->setText(QStringLiteral("Hall"));
        update(page, 1077);
        QCOMPARE(Control<QComboBox>(&page, 1035)->itemText(0), QStringLiteral("Hall"));
        const DeviceInfo entry = SimEnv::tableEntry(0, 0);
        QCOMPARE(FieldText(entry.name, sizeof entry.name), std::string_view("Hall"));
    }

    void linkTwoShowsUpButLeavesButtonsDisabled() {
        REQUIRE_NETNS();
        QVERIFY(env_.start(OneOfEach()));
        gRealRxExchange = IptvDirectExchangeOf(DirectFamily::Rx);
        IptvDirectSetExchange(DirectFamily::Rx, LinkTwoExchange);
        RxSetupPage page;
        page.setTick(QuickTick);
        QVERIFY(page.selectDevice(SimEnv::tableEntry(0, 0)));
        QTRY_COMPARE(Control<QLabel>(&page, 1072)->text(), QStringLiteral("Link Up"));
        for (int id : {1077, 1092, 1111, 1123}) QVERIFY(!Control<QPushButton>(&page, id)->isEnabled());
        QVERIFY(Control<QLabel>(&page, 1093)->text() != QStringLiteral("-----"));
    }

    void rebootCountsDownOnTheButton() {
        REQUIRE_NETNS();
        std::vector<SimDevice> devices = OneOfEach();
        QVERIFY(env_.start(devices));
        // Each tick notes the button's text once the texts posted before it have been shown.
        QStringList seen;
        RxSetupPage page;
        QPushButton* reboot = Control<QPushButton>(&page, 1092);
        selectFirst(page, 0, 1077, [&](std::chrono::milliseconds, std::stop_token stop) {
            QMetaObject::invokeMethod(
                &page, [&] { seen << reboot->text(); }, Qt::QueuedConnection);
            return QuickTick(1000ms, stop);
        });
        if (QTest::currentTestFailed()) return;
        QTest::mouseClick(reboot, Qt::LeftButton);
        QVERIFY(!reboot->isEnabled());
        QTRY_VERIFY(!page.busy());
        QCOMPARE(reboot->text(), QStringLiteral("Reboot"));
        seen.removeAll(QStringLiteral("Reboot"));
        QStringList expected;
        for (int n = 10; n >= 0; --n) expected << QStringLiteral("Reboot(%1)").arg(n);
        QCOMPARE(seen, expected);
        QCOMPARE(env_.fleet().device(DeviceOf(devices, SimKind::Rx).mac)->reboots, 1);
        QTRY_VERIFY(reboot->isEnabled());  // the status thread is back and sees the link
    }

    void factoryResetWaitsForTheLinkAndRereads() {
        REQUIRE_NETNS();
        std::vector<SimDevice> devices = OneOfEach();
        QVERIFY(env_.start(devices));
        const SimDevice rx = DeviceOf(devices, SimKind::Rx);
        RxSetupPage page;
        selectFirst(page, 0, 1077);
        if (QTest::currentTestFailed()) return;
        Control<QLineEdit>(&page, RxSetupPage::kGroupIdEdit)->setText(QStringLiteral("77"));
        update(page, 1077);
        QCOMPARE(env_.fleet().device(rx.mac)->groupId, uint16_t{77});
        // A refused Update leaves its mark and reason; the reset that follows clears both.
        Control<QLineEdit>(&page, RxSetupPage::kGroupIdEdit)->setText(QStringLiteral("abc"));
        QTest::mouseClick(Control<QPushButton>(&page, 1077), Qt::LeftButton);
        QLabel* status = page.findChild<QLabel*>(QStringLiteral("statusLine"));
        QVERIFY2(status->text().endsWith(QStringLiteral("Nothing was sent.")), qPrintable(status->text()));
        QVERIFY(Control<QLineEdit>(&page, RxSetupPage::kGroupIdEdit)->property("failed").toBool());

        QPushButton* reset = Control<QPushButton>(&page, 1123);
        ModalDialog::answerNext(ModalDialog::kIdOk);
        QTest::mouseClick(reset, Qt::LeftButton);
        QVERIFY(page.busy());
        QTRY_VERIFY(!page.busy());
        QCOMPARE(reset->text(), QStringLiteral("Factory Reset"));
        QCOMPARE(env_.fleet().device(rx.mac)->factoryResets, 1);
        // The settings shown are the device's factory ones, read after its link came back.
        QCOMPARE(Control<QLineEdit>(&page, RxSetupPage::kGroupIdEdit)->text(), QString::number(rx.groupId));
        QVERIFY(!Control<QLineEdit>(&page, RxSetupPage::kGroupIdEdit)->property("failed").toBool());
        QVERIFY2(
            status->text().endsWith(QStringLiteral(" took the factory reset; the page shows its factory settings.")),
            qPrintable(status->text()));
        QVERIFY2(status->text().contains(QString::fromStdString(SimIpv4Text(rx.ip))), qPrintable(status->text()));
        QTRY_VERIFY(reset->isEnabled());
    }

    void txMappingsAndUpdateOrder() {
        REQUIRE_NETNS();
        std::vector<SimDevice> devices = OneOfEach();
        SimDevice& tx = DeviceOf(devices, SimKind::Tx);
        tx.downscaleFullHd = 2;
        tx.downscaleHd = 1;
        tx.outputPath = 7;
        tx.bitrateKbps = {20000, 8000, 3000};
        tx.encoderVersion = "E-9";
        QVERIFY(env_.start(devices));
        TxSetupPage page;
        selectFirst(page, 1, 1055);
        if (QTest::currentTestFailed()) return;
        QCOMPARE(Control<QComboBox>(&page, 1046)->currentText(), QStringLiteral("Full HD -> SD"));
        QCOMPARE(Control<QComboBox>(&page, 1047)->currentText(), QStringLiteral("HD"));
        QCOMPARE(Control<QComboBox>(&page, 1050)->currentText(), QStringLiteral("Loopthrough and Network Output"));
        QCOMPARE(Control<QLineEdit>(&page, 1044)->text(), QStringLiteral("8000"));
        QCOMPARE(Control<QLabel>(&page, 1096)->text(), QStringLiteral("E-9"));

        Control<QComboBox>(&page, 1046)->setCurrentIndex(1);  // "Full HD -> HD"
        Control<QComboBox>(&page, 1047)->setCurrentIndex(1);  // "HD -> SD"
        Control<QLineEdit>(&page, 1043)->setText(QStringLiteral("7000"));
        update(page, 1055);
        std::vector<std::string> sent = env_.commands(kTxStatusCodes);
        QVERIFY(sent.size() > 4);
        QCOMPARE(std::vector<std::string>(sent.begin(), sent.begin() + 4),
                 (std::vector<std::string>{"261:00", "263:0001", "263:0102", "257:001b58"}));
        QCOMPARE(Control<QComboBox>(&page, 1050)->currentIndex(), 0);
        QCOMPARE(Control<QComboBox>(&page, 1046)->currentText(), QStringLiteral("Full HD -> HD"));
        QCOMPARE(Control<QLineEdit>(&page, 1043)->text(), QStringLiteral("7000"));
    }

    void txRebootAdoptsTypedStaticAddress() {
        REQUIRE_NETNS();
        std::vector<SimDevice> devices = OneOfEach();
        QVERIFY(env_.start(devices));
        const SimMac mac = DeviceOf(devices, SimKind::Tx).mac;
        TxSetupPage page;
        selectFirst(page, 1, 1055);
        if (QTest::currentTestFailed()) return;
        QVERIFY(!Control<QCheckBox>(&page, 1042)->isChecked());
        Control<IpAddressCtrl>(&page, 1037)->setAddressText(QStringLiteral("127.0.0.50"));
        QTest::mouseClick(Control<QPushButton>(&page, 1088), Qt::LeftButton);
        QTRY_VERIFY(!page.busy());
        // The transmitter comes back at the typed address; the page follows it there.
        env_.fleet().update(mac, [](SimDevice& d) { d.ip = {127, 0, 0, 50}; });
        QTRY_VERIFY(Control<QPushButton>(&page, 1102)->isEnabled());
        std::array<uint8_t, 4> target{};
        ModalDialog::answerNext([&](ModalDialog& dialog) {
            target = static_cast<UpgradeDialogBase&>(dialog).targetAddress();
            return ModalDialog::kIdCancel;
        });
        QTest::mouseClick(Control<QPushButton>(&page, 1102), Qt::LeftButton);
        QTRY_COMPARE(ModalDialog::pendingAnswers(), 0);
        QCOMPARE(target, (std::array<uint8_t, 4>{127, 0, 0, 50}));
        QTRY_VERIFY(!page.busy());
    }

    void listRowsLeadToTheirDevice() {
        REQUIRE_NETNS();
        QVERIFY(env_.start(MakeSimFleet(2, 1)));
        DeviceListView list(DeviceListKind::Tx);
        list.setupColumns();
        QList<QStringList> rows = DeviceTableRows(true);
        QCOMPARE(rows.size(), 2);
        rows.append({QStringLiteral("9"), QStringLiteral("gone"), QStringLiteral("9"), QStringLiteral("0A0B0C0D0E0F")});
        list.listModel()->setRows(rows);
        InstallDeviceMenu(&list);
        QCOMPARE(list.contextMenuPolicy(), Qt::CustomContextMenu);
        for (int row = 0; row < 2; ++row) {
            const std::optional<DeviceInfo> device = DeviceOfRow(&list, row);
            QVERIFY(device);
            const DeviceInfo entry = SimEnv::tableEntry(1, row);
            QCOMPARE(std::memcmp(device->macAddress, entry.macAddress, 6), 0);
        }
        QVERIFY(!DeviceOfRow(&list, 2));  // a mode's row for a device the scan did not find
        QVERIFY(!DeviceOfRow(&list, 3));

        // Several rows selected lead to the fleet upgrade of the devices among them, in row order.
        for (int row : {2, 1, 0}) {
            const QModelIndex index = list.listModel()->index(row, 0);
            list.selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        const std::vector<DeviceInfo> selected = SelectedDevices(&list);
        QCOMPARE(selected.size(), size_t(2));
        for (int row = 0; row < 2; ++row)
            QCOMPARE(std::memcmp(selected[size_t(row)].macAddress, SimEnv::tableEntry(1, row).macAddress, 6), 0);
        QMenu menu;
        AddFleetUpgradeAction(&menu, &list, 1, selected);
        QCOMPARE(menu.actions().size(), 1);
        QCOMPARE(menu.actions()[0]->text(), QStringLiteral("Firmware Upgrade…"));
        QVERIFY(menu.actions()[0]->isEnabled());
    }

    void cancelWaitsForThreads() {
        REQUIRE_NETNS();
        QVERIFY(env_.start(OneOfEach()));
        auto page = std::make_unique<RxSetupPage>();
        selectFirst(*page, 0, 1077);
        if (QTest::currentTestFailed()) return;
        ModalDialog::answerNext(ModalDialog::kIdOk);
        QTest::mouseClick(Control<QPushButton>(page.get(), 1123), Qt::LeftButton);  // factory reset, counting down
        QVERIFY(page->busy());
        page->reject();
        QVERIFY(!page->busy());
        QCOMPARE(Control<QPushButton>(page.get(), 1123)->text(), QStringLiteral("Factory Reset"));
        page.reset();  // nothing of it may run on
    }
};

int main(int argc, char** argv) {
    guisetuptest::UseOffscreenPlatform();
    QApplication app(argc, argv);
    SetupPageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "setup_page_test.moc"
