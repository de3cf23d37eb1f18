// The small dialogs, the address field and the device row format, without the network.
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstring>
#include <functional>

#include "about_dialog.h"
#include "base/services.h"
#include "control_center_app.h"
#include "control_id.h"
#include "device_list.h"
#include "hex_edit.h"
#include "ip_address_ctrl.h"
#include "jobs/routing_update.h"
#include "message_box.h"
#include "message_dialogs.h"
#include "qt_test_main.h"
#include "rename_dialog.h"
#include "setup_values.h"

namespace {

// Acts on the next modal dialog once the event loop runs it.
void OnNextModal(std::function<void(QWidget*)> act) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act = std::move(act)] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            act(modal);
        }
    });
    timer->start(10);
}

DeviceInfo MakeDevice(const char* name, uint16_t deviceId, uint16_t groupId, std::array<uint8_t, 6> mac) {
    DeviceInfo device{};
    std::memcpy(device.name, name, std::min(std::strlen(name), sizeof device.name));
    device.deviceId = deviceId;
    device.groupId = groupId;
    std::memcpy(device.macAddress, mac.data(), 6);
    return device;
}

}  // namespace

class DialogsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { ModalDialog::clearAnswers(); }

    void messageBoxResults_data() {
        QTest::addColumn<bool>("withCancel");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("expected");
        QTest::newRow("OK pressed") << false << "ok" << 1;
        QTest::newRow("OK escape") << false << "escape" << 2;
        QTest::newRow("OK close box") << false << "close" << 2;
        QTest::newRow("OkCancelBox pressed OK") << true << "ok" << 1;
        QTest::newRow("OkCancelBox cancel") << true << "cancel" << 2;
        QTest::newRow("OkCancelBox escape") << true << "escape" << 2;
    }
    void messageBoxResults() {
        QFETCH(bool, withCancel);
        QFETCH(QString, action);
        QFETCH(int, expected);
        OkBox ok;
        OkCancelBox okCancel;
        MessageDialog& box = withCancel ? static_cast<MessageDialog&>(okCancel) : ok;
        box.setTitle(QStringLiteral("warning"));
        box.setMessage(QStringLiteral("Delete the mode?"));
        QString seenTitle, seenText;
        OnNextModal([&](QWidget* modal) {
            seenTitle = modal->windowTitle();
            seenText = FindControl<QLabel>(modal, withCancel ? 1141 : 1142)->text();
            if (action == QLatin1String("ok")) FindControl<QPushButton>(modal, 1)->click();
            if (action == QLatin1String("cancel")) FindControl<QPushButton>(modal, 2)->click();
            if (action == QLatin1String("escape")) QTest::keyClick(modal, Qt::Key_Escape);
            if (action == QLatin1String("close")) modal->close();
        });
        QCOMPARE(box.DoModal(), expected);
        QCOMPARE(seenTitle, QStringLiteral("warning"));
        QCOMPARE(seenText, QStringLiteral("Delete the mode?"));
        QCOMPARE(FindControl<QPushButton>(&ok, 2), nullptr);
    }

    void renameRefusesEmptyNameAndStaysOpen() {
        RenameDialog rename;
        rename.setName(QStringLiteral("Lobby TX"));
        QString warningTitle, warningText;
        QString initialSelection;
        bool stillOpenAfterWarning = false;
        ModalDialog::answerNext([&](ModalDialog& dialog) {
            auto* edit = FindControl<QLineEdit>(&dialog, 1131);
            initialSelection = edit->selectedText();
            edit->clear();
            ModalDialog::answerNext([&](ModalDialog& box) {
                warningTitle = box.windowTitle();
                warningText = FindControl<QLabel>(&box, 1142)->text();
                return 1;
            });
            FindControl<QPushButton>(&dialog, 1)->click();
            stillOpenAfterWarning = dialog.result() == 0;
            edit->setText(QStringLiteral("   "));
            FindControl<QPushButton>(&dialog, 1)->click();
            return dialog.result();
        });
        QCOMPARE(rename.DoModal(), 1);
        QCOMPARE(initialSelection, QStringLiteral("Lobby TX"));
        QCOMPARE(warningTitle, QStringLiteral("warning"));
        QCOMPARE(warningText.section(QLatin1Char('\n'), 0, 0), QStringLiteral("name is null!!!!!"));
        QVERIFY(!warningText.section(QLatin1Char('\n'), 1).isEmpty());  // and why, in plain words
        QVERIFY(stillOpenAfterWarning);
        QCOMPARE(rename.getName(), QStringLiteral("   "));  // nothing trims it
    }

    void renameEditTakes32CharactersAndCancelKeepsName() {
        RenameDialog rename;
        rename.setName(QStringLiteral("Screen-1"));
        OnNextModal([](QWidget* modal) {
            auto* edit = FindControl<QLineEdit>(modal, 1131);
            edit->clear();
            QTest::keyClicks(edit, QString(33, QLatin1Char('x')));
            QCOMPARE(edit->text().size(), 32);
            QTest::keyClick(modal, Qt::Key_Escape);
        });
        QCOMPARE(rename.DoModal(), 2);
        QCOMPARE(rename.getName(), QStringLiteral("Screen-1"));
    }

    void aboutBox() {
        AboutDialog about;
        QString title;
        QStringList texts;
        ModalDialog::answerNext([&](ModalDialog& dialog) {
            title = dialog.windowTitle();
            for (QLabel* label : dialog.findChildren<QLabel*>()) texts << label->text();
            return 1;
        });
        about.DoModal();
        QCOMPARE(title, QStringLiteral("About Corvane Control Center"));
        // The version the build was made as, not a fixed text.
        QVERIFY2(texts.contains(QStringLiteral("Corvane Control Center, Version " CORVANE_TEST_VERSION)),
                 qPrintable(texts.join(QLatin1Char('|'))));
    }

    void hexEditTakesHexDigitsOnly() {
        HexEdit edit;
        edit.setText(QStringLiteral("1"));
        edit.setCursorPosition(1);
        QTest::keyClicks(&edit, QStringLiteral("g"));
        QTest::keyClick(&edit, Qt::Key_Backspace);
        QTest::keyClick(&edit, Qt::Key_Space);
        QTest::keyClicks(&edit, QStringLiteral("aF7"));
        QCOMPARE(edit.text(), QStringLiteral("1aF7"));
        edit.setCursorPosition(0);
        QTest::keyClick(&edit, Qt::Key_Delete);  // no character: not filtered
        QCOMPARE(edit.text(), QStringLiteral("aF7"));
    }

    // What lands in the field when an address is typed (or pasted) the way users type it: in full
    // with dots after three-digit octets, without dots, over an address already shown.
    void addressFieldTypingAndPasting_data() {
        QTest::addColumn<QString>("shown");  // the field's address before; empty: blank
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("paste");
        QTest::addColumn<QString>("expected");  // the address, or the problem reported
        QTest::newRow("dots after 3-digit octets") << ""
                                                   << "192.168.100.20" << false << "192.168.100.20";
        QTest::newRow("mask") << ""
                              << "255.255.255.0" << false << "255.255.255.0";
        QTest::newRow("zeros") << ""
                               << "0.0.0.0" << false << "0.0.0.0";
        QTest::newRow("no dots") << ""
                                 << "192168100020" << false << "192.168.100.20";
        QTest::newRow("spaces") << ""
                                << "10 1 2 3" << false << "10.1.2.3";
        QTest::newRow("over another address") << "127.0.0.10"
                                              << "127.0.0.100" << false << "127.0.0.100";
        QTest::newRow("over a longer address") << "10.9.168.100"
                                               << "192.168.100.20" << false << "192.168.100.20";
        QTest::newRow("short over long") << "192.168.100.200"
                                         << "1.2.3.4" << false << "1.2.3.4";
        QTest::newRow("fourth digit goes on") << ""
                                              << "1921681001" << false << "192.168.100.1";
        QTest::newRow("above 255 kept, reported")
            << ""
            << "10.0.0.999" << false << "the 4th number is 999; it must be 0 to 255";
        QTest::newRow("octet left empty") << ""
                                          << "10.0" << false << "the 3rd number is empty";
        QTest::newRow("paste") << ""
                               << "192.168.1.77" << true << "192.168.1.77";
        QTest::newRow("paste over, spaces trimmed") << "127.0.0.10"
                                                    << " 10.20.30.40 " << true << "10.20.30.40";
        QTest::newRow("paste of a non-address changes nothing") << "127.0.0.10"
                                                                << "1.2.3" << true << "127.0.0.10";
    }
    void addressFieldTypingAndPasting() {
        QFETCH(QString, shown);
        QFETCH(QString, typed);
        QFETCH(bool, paste);
        QFETCH(QString, expected);
        IpAddressCtrl field;
        if (!shown.isEmpty()) QVERIFY(field.setAddressText(shown));
        field.show();
        field.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&field));
        field.octetEdit(0)->setFocus();
        field.octetEdit(0)->selectAll();
        if (paste) {
            QApplication::clipboard()->setText(typed);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);
        } else {
            for (QChar c : typed) QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
        }
        uint8_t address[4];
        QString problem;
        if (field.checkedAddress(address, &problem))
            QCOMPARE(QString::fromStdString(Ipv4Text(address)), expected);
        else
            QCOMPARE(problem, expected);
    }

    void addressFieldReading() {
        IpAddressCtrl field;
        QVERIFY(field.setAddressText(QStringLiteral("192.168.1.255")));
        uint8_t address[4];
        QCOMPARE(field.getAddress(address), 4);
        QCOMPARE(field.addressText(), QStringLiteral("192.168.1.255"));
        QVERIFY(!field.setAddressText(QStringLiteral("192.168.1")));
        QCOMPARE(field.addressText(), QStringLiteral("192.168.1.255"));
        field.clear();
        QVERIFY(field.isBlank());
        QCOMPARE(field.getAddress(address), 0);
        QCOMPARE(field.addressText(), QStringLiteral("0.0.0.0"));
    }

    void deviceRowFormat() {
        char full[33] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
        DeviceInfo tx = MakeDevice(full, 7, 12, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});
        std::memcpy(tx.name, full, 32);  // no terminator
        QCOMPARE(DeviceRowTexts(tx), (QStringList{QStringLiteral("7"), QString::fromLatin1(full, 32),
                                                  QStringLiteral("12"), QStringLiteral("001A2B3C4D5E")}));
        DeviceInfo rx = MakeDevice("Bildschirm \xc3\xbc", 0, 65535, {0xFF, 0xEE, 0x0D, 0x0C, 0xB0, 0x0A});
        QCOMPARE(DeviceRowTexts(rx), (QStringList{QStringLiteral("0"), QStringLiteral("Bildschirm \u00fc"),
                                                  QStringLiteral("65535"), QStringLiteral("FFEE0D0CB00A")}));
        // The list's row and the row Update compares are one text: names that are not UTF-8 included,
        // or Update would rename devices nobody touched.
        for (const char* name : {"a\xE2\x82"
                                 "b",
                                 "\xC3", "x\xFF\xFEy", "\xED\xA0\x80", "\xF0\x9F\x98"}) {
            const DeviceInfo device = MakeDevice(name, 3, 4, {1, 2, 3, 4, 5, 6});
            const QStringList texts = DeviceRowTexts(device);
            const RoutingRow row = RoutingRowFor(device);
            QCOMPARE(texts, (QStringList{QString::fromStdString(row.deviceId), QString::fromStdString(row.name),
                                         QString::fromStdString(row.groupId), QString::fromStdString(row.mac)}));
            QCOMPARE(texts[1].toStdString(), row.name);
        }
    }

    void listColumnsHeadersAndWidths() {
        DeviceListView tx(DeviceListKind::Tx);
        DeviceListView rx(DeviceListKind::Rx);
        auto headers = [](const DeviceListView& list) {
            QStringList result;
            for (int c = 0; c < list.listModel()->columnCount(); ++c)
                result << list.listModel()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
            return result;
        };
        QCOMPARE(headers(tx), (QStringList{QStringLiteral("TX ID"), QStringLiteral("Name"), QStringLiteral("TX ID"),
                                           QStringLiteral("Mac")}));
        QCOMPARE(headers(rx), (QStringList{QStringLiteral("RX ID"), QStringLiteral("Name"),
                                           QStringLiteral("TX Connected"), QStringLiteral("Mac")}));
        QCOMPARE(DeviceListView::ColumnWidths(DeviceListKind::Tx, 455), (QList<int>{0, 270, 185, 0}));
        QCOMPARE(DeviceListView::ColumnWidths(DeviceListKind::Rx, 455), (QList<int>{90, 180, 185, 0}));
        tx.resize(500, 300);
        tx.show();
        QVERIFY(tx.isColumnHidden(0) && tx.isColumnHidden(3) && !tx.isColumnHidden(2));
        tx.listModel()->setRows({DeviceRowTexts(MakeDevice("Encoder", 7, 12, {1, 2, 3, 4, 5, 6}))});
        QCOMPARE(tx.rowHeight(0), DeviceListView::kRowHeight);
        QCOMPARE(tx.itemText(0, 0), QStringLiteral("7"));  // hidden, still held
    }

    void startupOptions_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("localIp");
        QTest::addColumn<QString>("mask");
        const QString app = QStringLiteral("corvane-control-center");
        QTest::newRow("adapter choice") << QStringList{app} << true << QString() << QString();
        QTest::newRow("loopback") << QStringList{app, QStringLiteral("--local-ip"), QStringLiteral("127.0.0.1"),
                                                 QStringLiteral("--mask"), QStringLiteral("255.0.0.0")}
                                  << true << QStringLiteral("127.0.0.1") << QStringLiteral("255.0.0.0");
        QTest::newRow("address alone") << QStringList{app, QStringLiteral("--local-ip=10.1.2.3")} << true
                                       << QStringLiteral("10.1.2.3") << QString();
        QTest::newRow("mask alone") << QStringList{app, QStringLiteral("--mask"), QStringLiteral("255.0.0.0")} << false
                                    << QString() << QString();
        QTest::newRow("octet above 255") << QStringList{app, QStringLiteral("--local-ip"), QStringLiteral("10.1.2.300")}
                                         << false << QString() << QString();
        QTest::newRow("three octets") << QStringList{app, QStringLiteral("--local-ip"), QStringLiteral("10.1.2")}
                                      << false << QString() << QString();
        QTest::newRow("unknown option") << QStringList{app, QStringLiteral("--broadcast")} << false << QString()
                                        << QString();
    }
    void startupOptions() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, valid);
        QFETCH(QString, localIp);
        QFETCH(QString, mask);
        QString error;
        const std::optional<StartupOptions> options = ParseStartupOptions(arguments, &error);
        QCOMPARE(options.has_value(), valid);
        if (!valid) {
            QVERIFY(!error.isEmpty());
            return;
        }
        auto text = [](const std::optional<std::array<uint8_t, 4>>& a) {
            return a ? QStringLiteral("%1.%2.%3.%4").arg((*a)[0]).arg((*a)[1]).arg((*a)[2]).arg((*a)[3]) : QString();
        };
        QCOMPARE(text(options->localIp), localIp);
        QCOMPARE(text(options->mask), mask);
    }

    void settingsErrorIsShownAndStartUpFails() {
        QTemporaryDir dir;
        const QString config = dir.filePath(QStringLiteral("corvane.conf"));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("cipherKey = too-short\ncipherIv = 9b1d3f5a7c2e4068\n");
        file.close();
        qunsetenv("CORVANE_CIPHER_KEY");
        qunsetenv("CORVANE_CIPHER_IV");
        SystemDialogs::clearAnswers();
        SystemDialogs::answerNextMessage(QMessageBox::Ok);
        ControlCenterApp app;
        QCOMPARE(app.InitInstance({QStringLiteral("corvane-control-center"), QStringLiteral("--config"), config}), 1);
        const QList<SystemDialogs::ShownMessage> shown = SystemDialogs::takeShownMessages();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown[0].text.contains(QStringLiteral("cipherKey")), qPrintable(shown[0].text));
        QVERIFY(app.sheet() == nullptr);  // nothing was built, no socket opened
    }

    void supportLogGetsDiagnosticsButNeverTheCipherPair() {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("support.log"));
        QString error;
        const std::optional<StartupOptions> options =
            ParseStartupOptions({QStringLiteral("corvane-control-center"), QStringLiteral("--log"), log}, &error);
        QVERIFY2(options.has_value(), qPrintable(error));
        QCOMPARE(QString::fromStdString(options->logPath), log);
        const std::string key = "5f0c2a97e3b8d1466a2e9c0b7d4f1835";
        const std::string iv = "9b1d3f5a7c2e4068";
        qputenv("CORVANE_CIPHER_KEY", QByteArray::fromStdString(key));
        qputenv("CORVANE_CIPHER_IV", QByteArray::fromStdString(iv));
        ControlCenterApp app;
        QVERIFY(app.openLog(options->logPath, &error));
        QVERIFY(app.loadSettings(*options, &error));
        IptvLog("command result: %d\n", -1);
        IptvResetLogSink();
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.contains("command result: -1"));
        QVERIFY(!text.contains(QByteArray::fromStdString(key)) && !text.contains(QByteArray::fromStdString(iv)));
        QVERIFY(!app.openLog(dir.filePath(QStringLiteral("missing/dir/support.log")).toStdString(), &error));
        QVERIFY(error.contains(QStringLiteral("--log")));
        qunsetenv("CORVANE_CIPHER_KEY");
        qunsetenv("CORVANE_CIPHER_IV");
    }
};

GUI_TEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
