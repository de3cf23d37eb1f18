// Renders the mode editor page, the save-mode and IP setup dialogs and the scan page after an
// Update with one silent receiver into PNG files. Usage: gui_modes_screenshots <folder>, inside a
// private network namespace.
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "base/services.h"
#include "close_up_combo.h"
#include "commands/device_table.h"
#include "gui_fixture.h"
#include "ip_setup_dialog.h"
#include "list_editor.h"
#include "mode_page.h"
#include "save_mode_dialog.h"
#include "scan_page.h"
#include "scan_page_commands.h"

using namespace guimodes;

namespace {

bool Save(QWidget* widget, const QDir& dir, const char* name) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    if (!widget->grab().save(path)) {
        std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Shows the dialog as the user sees it once ready, saves it and closes it.
bool SaveDialog(ModalDialog& dialog, const QDir& dir, const char* name, const std::function<bool()>& ready) {
    bool saved = false;
    ModalDialog::answerNext([&](ModalDialog& shown) {
        shown.show();
        if (QTest::qWaitForWindowExposed(&shown) && QTest::qWaitFor(ready, 15000)) {
            QTest::qWait(50);
            saved = Save(&shown, dir, name);
        }
        return 2;
    });
    dialog.DoModal();
    return saved;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: gui_modes_screenshots <folder>\n");
        return 2;
    }
    if (!NetworkReady()) {
        std::fprintf(stderr, "gui_modes_screenshots: run inside a private network namespace\n");
        return 2;
    }
    IptvSilenceLog();
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    QTemporaryDir store;
    const std::string storePath = store.filePath(QStringLiteral("XMLTEST.XML")).toStdString();
    std::vector<SimDevice> devices = MakeSimFleet(3, 5);
    auto fleet = StartScannedFleet(devices);
    if (!fleet) return 1;
    bool ok = true;

    {
        ModePage page(storePath);
        const MemoryListView none;
        ModeStore(storePath).addXmlModeNode("Lobby", none, none);
        ModeStore(storePath).addXmlModeNode("Conference", none, none);
        page.resize(980, 520);
        page.show();
        page.activate();
        page.m_rxList->listModel()->setItemText(3, 2, QStringLiteral("3"));
        ok &= QTest::qWaitForWindowExposed(&page);
        ok &= Save(&page, dir, "mode_page.png");
        page.txEditor()->OnListClicked(1, 2);
        QTest::qWait(50);
        ok &= Save(&page, dir, "mode_page_combo.png");
        page.txEditor()->combo()->hidePopup();
        QTest::qWait(50);
        // A receiver's "TX Connected" list: its own window, painted under its cell as on a real screen
        // (the offscreen screen is smaller than the page and would push it aside).
        page.rxEditor()->OnListClicked(1, 2);
        QTest::qWait(100);
        QWidget* popup = page.rxEditor()->combo()->view()->window();
        QPixmap shot = page.grab();
        {
            QPainter painter(&shot);
            CloseUpComboBox* combo = page.rxEditor()->combo();
            painter.drawPixmap(combo->mapTo(&page, QPoint(0, combo->height())), popup->grab());
        }
        const QString path = dir.filePath(QStringLiteral("rx_channel_dropdown.png"));
        if (!shot.save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            ok = false;
        }
        page.rxEditor()->combo()->hidePopup();

        SaveModeDialog save(storePath, &page);
        save.setName(QStringLiteral("NEW_MODE"));
        ok &= SaveDialog(save, dir, "save_mode_dialog.png", [] { return true; });
    }
    {
        IpSetupDialog setup;
        setup.setDeviceKind(0);
        ok &= SaveDialog(setup, dir, "setup_ip_dialog.png", [&] { return !setup.busy(); });
    }
    {
        ScanPage scan(storePath);
        scan.resize(980, 560);
        scan.show();
        scan.activate();
        SimFaults silent;
        silent.silent = true;
        fleet->setFaults(devices[4].mac, silent);
        scan.m_rxList->listModel()->setItemText(0, 2, QStringLiteral("3"));
        scan.m_rxList->listModel()->setItemText(1, 2, QStringLiteral("3"));
        scan.m_rxList->listModel()->setItemText(1, 1, QStringLiteral("Lobby screen"));
        QSignalSpy done(scan.commands(), &ScanPageCommands::updateFinished);
        scan.commands()->OnBnClickedUpdate();
        QTest::qWait(100);
        ok &= Save(&scan, dir, "scan_page_updating.png");
        done.wait(30000);
        ok &= Save(&scan, dir, "scan_page_update_failed.png");
    }
    fleet.reset();
    StopNetwork();
    return ok ? 0 : 1;
}
