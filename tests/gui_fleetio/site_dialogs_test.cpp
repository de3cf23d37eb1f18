// The Fleet tab's site dialogs against the simulated fleet: a backup taken and restored puts back a
// changed name and group id (and the inventory says who did it); a spreadsheet with a bad row shows
// it by line and sends nothing; a file of another version is refused before any scan; a replacement
// is refused while the old unit answers, offers spares first and names both units before sending;
// the question before sending, answered No, sends nothing.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include "backup_dialog.h"
#include "backup_document.h"
#include "export_dialog.h"
#include "fleet_page.h"
#include "fleet_recorder.h"
#include "fleet_site_actions.h"
#include "import_dialog.h"
#include "inventory.h"
#include "message_box.h"
#include "replace_dialog.h"
#include "restore_dialog.h"
#include "scan_page.h"
#include "sim_env.h"
#include "site_change_view.h"
#include "window_recorder.h"

using namespace guisetuptest;

namespace {

std::string Mac(const SimDevice& d) { return SimMacText(d.mac); }

bool Contains(const QStringList& lines, const QString& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(part); });
}

void WriteText(const QString& path, const QByteArray& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
}

}  // namespace

class SiteDialogsTest : public QObject {
    Q_OBJECT

    SimEnv env_;
    QTemporaryDir dir_;
    std::vector<SimDevice> devices_;  // TX 127.0.0.10, RX .11 and .12
    std::string inventoryPath_, storePath_;
    int scans_ = 0;

    std::string file(const char* name) const { return dir_.filePath(QString::fromUtf8(name)).toStdString(); }

    SiteScan scan() {
        return [this](QObject*, SiteScanEnded ended) {
            ++scans_;
            IptvClearDeviceTable(1);
            IptvClearDeviceTable(0);
            IptvScanDevices(2, 0);
            ended({});
        };
    }

    SimDevice now(size_t i) { return *env_.fleet().device(devices_[i].mac); }

    void change(size_t i, const std::string& name, uint16_t groupId) {
        QVERIFY(env_.fleet().update(devices_[i].mac, [&](SimDevice& d) {
            d.name = name;
            d.groupId = groupId;
        }));
    }

    // Starts the dialog and waits for its comparison; then nothing on the wire is the dialog's yet.
    static void compared(SiteRunDialog& dialog, SimEnv& env) {
        QSignalSpy shown(&dialog, &SiteRunDialog::planShown);
        dialog.start();
        QVERIFY(shown.wait(20000));
        QTRY_VERIFY(!dialog.busy());
        env.fleet().clearRequestLog();
    }

    static void choose(ReplaceDialog& dialog, const std::string& mac) {
        QSignalSpy shown(&dialog, &SiteRunDialog::planShown);
        QVERIFY(dialog.chooseNewUnit(mac));
        QVERIFY(shown.wait(20000));
        QTRY_VERIFY(!dialog.busy());
    }

    static void again(SiteRunDialog& dialog, QCheckBox* option) {
        QSignalSpy shown(&dialog, &SiteRunDialog::planShown);
        option->setChecked(!option->isChecked());
        QVERIFY(shown.wait(20000));
    }

    static QString sent(SiteRunDialog& dialog) {
        QSignalSpy done(&dialog, &SiteRunDialog::runFinished);
        SystemDialogs::answerNextMessage(QMessageBox::Yes);
        if (!dialog.send() || !done.wait(20000)) return QStringLiteral("(not sent)");
        return done.first().first().toString();
    }

    void backup(const std::string& path) {
        BackupDialog dialog(nullptr, path, storePath_, scan());
        QSignalSpy done(&dialog, &BackupDialog::runFinished);
        dialog.start();
        QVERIFY(done.wait(20000));
        QVERIFY2(dialog.statusText().contains(QStringLiteral("3 devices (0 read failed)")),
                 qPrintable(dialog.statusText()));
    }

    QStringList events() {
        FlushWindowRecords();
        std::unique_ptr<Inventory> inventory = Inventory::Open(inventoryPath_);
        QStringList texts;
        for (const EventRecord& e : inventory->events())
            if (e.kind != EventKind::SeenFirst && e.kind != EventKind::Online)
                texts << QString::fromStdString(std::string(EventKindName(e.kind)) + " " +
                                                std::string(OriginName(e.origin)) + " " + e.newValue);
        return texts;
    }

private Q_SLOTS:
    void initTestCase() {
        if (!testsupport::InPrivateNetns())
            QSKIP("needs a private network namespace: unshare -n sh -c 'ip link set lo up && ...'");
        QVERIFY(dir_.isValid());
    }

    void init() {
        static int run = 0;
        ++run;
        inventoryPath_ = dir_.filePath(QStringLiteral("inventory-%1.sqlite").arg(run)).toStdString();
        storePath_ = dir_.filePath(QStringLiteral("modes-%1.xml").arg(run)).toStdString();
        SetWindowRecorder(std::make_shared<FleetRecorder>(inventoryPath_, InventoryOptions{}, Origin::Window));
        devices_ = MakeSimFleet(1, 2);
        QVERIFY(env_.start(devices_));
        scans_ = 0;
    }

    void cleanup() {
        SetWindowRecorder(nullptr);
        SystemDialogs::clearAnswers();
        env_.stop();
    }

    void restorePutsBackTheBackupsNameAndGroup() {
        const std::string path = file("site.json");
        backup(path);
        const SimDevice before = now(1);
        change(1, "Moved away", 9);

        RestoreDialog dialog(nullptr, path, storePath_, scan());
        compared(dialog, env_);
        const QStringList lines = dialog.view()->lines();
        QVERIFY2(
            Contains(lines,
                     QStringLiteral("name: \"Moved away\" \u2192 \"%1\"").arg(QString::fromStdString(before.name))),
            qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY2(Contains(lines, QStringLiteral("group: 9 \u2192 %1").arg(before.groupId)),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY(dialog.canSend());

        QCOMPARE(sent(dialog), QStringLiteral("Restore: 1 device changed, 0 failed, 0 not sent."));
        // What was sent, in the words of the change lines.
        const QStringList outcome = dialog.view()->lines();
        for (const char* line : {"  name | ok", "  group | ok"})
            QVERIFY2(outcome.contains(QString::fromUtf8(line)), qPrintable(outcome.join(QLatin1Char('\n'))));
        QVERIFY2(!Contains(outcome, QStringLiteral("Iptv")), qPrintable(outcome.join(QLatin1Char('\n'))));
        QCOMPARE(now(1).name, before.name);
        QCOMPARE(now(1).groupId, before.groupId);
        QCOMPARE(now(0).name, devices_[0].name);  // unchanged devices are left alone
        QVERIFY(!env_.fleet().requestLog().empty());
        const QStringList recorded = events();
        QVERIFY2(recorded.contains(QStringLiteral("renamed window ") + QString::fromStdString(before.name)),
                 qPrintable(recorded.join(QLatin1Char('\n'))));
        QVERIFY2(recorded.contains(QStringLiteral("routed window %1").arg(before.groupId)),
                 qPrintable(recorded.join(QLatin1Char('\n'))));
        QVERIFY(!dialog.canSend());  // the plan shown is spent
    }

    void restoreRefusesAnotherVersionBeforeScanning() {
        const QString path = dir_.filePath(QStringLiteral("future.json"));
        WriteText(path, R"({"format": "corvane-backup", "version": 2, "devices": []})");
        RestoreDialog dialog(nullptr, path.toStdString(), storePath_, scan());
        QSignalSpy shown(&dialog, &SiteRunDialog::planShown);
        dialog.start();
        QVERIFY(shown.wait(10000));
        QVERIFY2(dialog.statusText().contains(QStringLiteral("backup version 2 is not supported")),
                 qPrintable(dialog.statusText()));
        QCOMPARE(scans_, 0);
        QVERIFY(!dialog.canSend());
    }

    void importWithABadRowShowsItAndSendsNothing() {
        const QString path = dir_.filePath(QStringLiteral("site.csv"));
        WriteText(path, QByteArray("mac;name;groupId\r\n") + Mac(devices_[1]).c_str() + ";Lobby;\r\n" +
                            Mac(devices_[2]).c_str() + ";;70000\r\n");
        ImportDialog dialog(nullptr, path.toStdString(), scan());
        compared(dialog, env_);
        const QStringList lines = dialog.view()->lines();
        QVERIFY2(Contains(lines, QStringLiteral("line 3 ") + QString::fromStdString(Mac(devices_[2]))),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY2(Contains(lines, QStringLiteral("line 2: rx ")), qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY(dialog.statusText().contains(QStringLiteral("Nothing will be sent")));
        QVERIFY(!dialog.canSend());
        QVERIFY(!dialog.send());
        QVERIFY(env_.fleet().requestLog().empty());
        QCOMPARE(now(1).name, devices_[1].name);

        // "Partial" sends the good row; the bad one still is not.
        again(dialog, dialog.partial());
        QCOMPARE(sent(dialog), QStringLiteral("Import: 1 device changed, 0 failed, 1 not sent."));
        QCOMPARE(now(1).name, std::string("Lobby"));
        QCOMPARE(now(2).groupId, devices_[2].groupId);
    }

    // A row of the other kind says what the row and the device are, in words.
    void importSaysWhichKindTheRowAndTheDeviceAre() {
        const QString path = dir_.filePath(QStringLiteral("kinds.csv"));
        WriteText(path, QByteArray("kind,mac,name\n") + "tx," + Mac(devices_[1]).c_str() + ",Lobby\n");
        ImportDialog dialog(nullptr, path.toStdString(), scan());
        compared(dialog, env_);
        const QStringList lines = dialog.view()->lines();
        QVERIFY2(Contains(lines, QStringLiteral("The row says tx, the device is a receiver")),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY(!dialog.canSend());
    }

    void replaceIsRefusedWhileTheOldUnitAnswers() {
        const std::string path = file("old.json");
        backup(path);
        DeviceRecord old;
        old.last.mac = Mac(devices_[1]);
        old.last.kind = DeviceKind::Rx;
        old.last.name = devices_[1].name;
        old.last.ip = SimIpv4Text(devices_[1].ip);
        ReplaceDialog dialog(nullptr, old, nullptr, scan());
        dialog.backupFile()->setText(QString::fromStdString(path));
        compared(dialog, env_);
        choose(dialog, Mac(devices_[2]));
        // The refusal whole, on a line of its own; the state column only says it cannot go.
        const QStringList refused = dialog.view()->lines();
        QVERIFY2(Contains(refused, QStringLiteral("| cannot be sent")), qPrintable(refused.join(QLatin1Char('\n'))));
        QVERIFY2(std::any_of(refused.begin(), refused.end(),
                             [](const QString& l) {
                                 return l.startsWith(QStringLiteral("  ")) &&
                                        l.contains(QStringLiteral("is still online"));
                             }),
                 qPrintable(refused.join(QLatin1Char('\n'))));
        QVERIFY(!dialog.canSend());

        again(dialog, dialog.force());
        QVERIFY2(Contains(dialog.view()->lines(), QStringLiteral("name: ")),
                 qPrintable(dialog.view()->lines().join(QLatin1Char('\n'))));
        SystemDialogs::takeShownMessages();
        QCOMPARE(sent(dialog), QStringLiteral("Replace: 1 device changed, 0 failed, 0 not sent."));
        // The question named both units, the one it overwrites too.
        const QList<SystemDialogs::ShownMessage> asked = SystemDialogs::takeShownMessages();
        QVERIFY(!asked.isEmpty());
        const QStringList question = asked.front().text.split(QLatin1Char('\n'));
        QVERIFY2(question.front().startsWith(QStringLiteral("Replace: send ")) &&
                     question.front().endsWith(QStringLiteral(" to 1 device and record the replacement?")),
                 qPrintable(question.front()));
        const auto unit = [](const SimDevice& d) {
            return QStringLiteral("\"%1\"  %2  %3")
                .arg(QString::fromStdString(d.name), QString::fromStdString(SimIpv4Text(d.ip)),
                     QString::fromStdString(Mac(d)));
        };
        QVERIFY2(question.contains(QStringLiteral("Old unit: ") + unit(devices_[1])), qPrintable(asked.front().text));
        QVERIFY2(question.contains(QStringLiteral("New unit, overwritten: ") + unit(devices_[2])),
                 qPrintable(asked.front().text));
        QCOMPARE(now(2).name, devices_[1].name);
        QCOMPARE(now(2).groupId, devices_[1].groupId);
        QVERIFY2(events().contains(QStringLiteral("replaced window ") + QString::fromStdString(Mac(devices_[2]))),
                 qPrintable(events().join(QLatin1Char('\n'))));
    }

    // Nothing is chosen for the user; spares come first: units the inventory did not know, then
    // units it had offline, then units in use.
    void replaceOffersSparesFirstAndChoosesNone() {
        env_.stop();
        devices_ = MakeSimFleet(0, 4);
        QVERIFY(env_.start(devices_));
        DeviceRecord old;
        old.last.mac = Mac(devices_[0]);
        old.last.kind = DeviceKind::Rx;
        ReplaceDialog dialog(nullptr, old, nullptr, scan());
        dialog.setKnownUnits({{Mac(devices_[0]), false}, {Mac(devices_[1]), true}, {Mac(devices_[2]), false}});
        compared(dialog, env_);
        QCOMPARE(dialog.newUnit()->currentIndex(), -1);
        QVERIFY(!dialog.canSend());
        QCOMPARE(dialog.statusText(), QStringLiteral("Choose the new unit."));
        const std::vector<std::pair<size_t, const char*>> order{
            {3, "(not in the inventory)"}, {2, "(was offline)"}, {1, "(in use)"}};
        QCOMPARE(dialog.newUnit()->count(), int(order.size()));
        for (int i = 0; i < dialog.newUnit()->count(); ++i) {
            QCOMPARE(dialog.newUnit()->itemData(i).toString().toStdString(), Mac(devices_[order[size_t(i)].first]));
            QVERIFY2(dialog.newUnit()->itemText(i).endsWith(QString::fromUtf8(order[size_t(i)].second)),
                     qPrintable(dialog.newUnit()->itemText(i)));
        }
        QVERIFY(env_.fleet().requestLog().empty());
    }

    void answeringNoSendsNothing_data() {
        QTest::addColumn<QString>("dialog");
        QTest::newRow("restore") << "restore";
        QTest::newRow("import") << "import";
        QTest::newRow("replace") << "replace";
    }
    void answeringNoSendsNothing() {
        QFETCH(QString, dialog);
        const std::string path = file("no.json");
        backup(path);
        change(1, "Moved away", 9);
        const QString sheet = dir_.filePath(QStringLiteral("no.csv"));
        WriteText(sheet, QByteArray("mac,name\n") + Mac(devices_[1]).c_str() + ",Lobby\n");
        DeviceRecord old;
        old.last.mac = Mac(devices_[2]);
        old.last.kind = DeviceKind::Rx;
        std::unique_ptr<SiteRunDialog> run;
        if (dialog == QLatin1String("restore"))
            run = std::make_unique<RestoreDialog>(nullptr, path, storePath_, scan());
        else if (dialog == QLatin1String("import"))
            run = std::make_unique<ImportDialog>(nullptr, sheet.toStdString(), scan());
        else {
            auto replace = std::make_unique<ReplaceDialog>(nullptr, old, nullptr, scan());
            replace->backupFile()->setText(QString::fromStdString(path));
            replace->force()->setChecked(true);
            run = std::move(replace);
        }
        compared(*run, env_);
        if (auto* replace = dynamic_cast<ReplaceDialog*>(run.get())) {
            choose(*replace, Mac(devices_[1]));
            env_.fleet().clearRequestLog();
        }
        QVERIFY(run->canSend());
        SystemDialogs::answerNextMessage(QMessageBox::No);
        QVERIFY(!run->send());
        QTest::qWait(50);
        QVERIFY(env_.fleet().requestLog().empty());
        QCOMPARE(run->statusText(), QStringLiteral("Nothing sent."));
        QCOMPARE(now(1).name, std::string("Moved away"));
    }

    void fleetTabOffersTheSiteEntries() {
        ScanPage scanPage(storePath_);
        FleetPage page(&scanPage, nullptr);
        InstallSiteActions(&page, &scanPage, nullptr, storePath_, 0);
        QPushButton* site = nullptr;
        for (QPushButton* button : page.findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("Site")) site = button;
        QVERIFY(site && site->menu());
        QStringList entries;
        for (QAction* action : site->menu()->actions()) entries << action->text();
        QCOMPARE(entries, (QStringList{QStringLiteral("Export…"), QStringLiteral("Import…"), QStringLiteral("Backup…"),
                                       QStringLiteral("Restore…")}));

        std::vector<DeviceRecord> records(2);
        for (size_t i = 0; i < 2; ++i) {
            records[i].number = static_cast<int64_t>(i + 1);
            records[i].last.kind = DeviceKind::Rx;
            records[i].last.mac = Mac(devices_[i + 1]);
        }
        page.model()->setDevices(records);
        const auto offered = [&](int rows) {
            page.view()->clearSelection();
            for (int row = 0; row < rows; ++row)
                page.view()->selectionModel()->select(page.filter()->index(row, 0),
                                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
            const std::unique_ptr<QMenu> menu = page.menuForSelection();
            QStringList texts;
            for (QAction* action : menu->actions()) texts << action->text();
            return texts.contains(QStringLiteral("Replace with…"));
        };
        QVERIFY(offered(1));
        QVERIFY(!offered(2));  // one unit replaces one unit
    }

    void exportWritesTheDevicesTheLastScanSaw() {
        auto recorder = std::make_shared<FleetRecorder>(inventoryPath_, InventoryOptions{}, Origin::Window);
        QVERIFY(recorder->recordScan(CopyDeviceTable(true), CopyDeviceTable(false), ScanCoverage{}).empty());
        const std::string path = file("export.csv");
        ExportDialog dialog(nullptr, path, recorder);
        QSignalSpy done(&dialog, &ExportDialog::runFinished);
        dialog.start();
        QVERIFY(done.wait(10000));
        QCOMPARE(dialog.statusText(), QString::fromStdString(path) + QStringLiteral(": 3 devices."));
        QFile csv(QString::fromStdString(path));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QByteArray text = csv.readAll();
        QVERIFY(text.startsWith("kind,mac,name,groupId,deviceId,ip,mask,gateway,dhcp"));
        QCOMPARE(text.count('\n'), 4);
    }
};

int main(int argc, char** argv) {
    UseOffscreenPlatform();
    QApplication app(argc, argv);
    SiteDialogsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "site_dialogs_test.moc"
