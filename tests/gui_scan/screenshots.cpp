// Renders the window after a scan of a simulated fleet, and the small dialogs, into PNG files.
// Run by scripts/screenshots inside a private network namespace.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <cstdio>

#include "about_dialog.h"
#include "base/services.h"
#include "control_center_app.h"
#include "control_id.h"
#include "fleet.h"
#include "main_window.h"
#include "message_dialogs.h"
#include "netns_guard.h"
#include "qt_test_main.h"
#include "rename_dialog.h"
#include "scan_page.h"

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

// Shows a dialog as the user would see it (initialised, not run) and saves it.
bool SaveDialog(ModalDialog& dialog, const QDir& dir, const char* name) {
    bool saved = false;
    ModalDialog::answerNext([&](ModalDialog& shown) {
        shown.show();
        if (QTest::qWaitForWindowExposed(&shown)) saved = Save(&shown, dir, name);
        return 2;
    });
    dialog.DoModal();
    return saved;
}

std::vector<SimDevice> DemoFleet() {
    std::vector<SimDevice> devices = MakeSimFleet(5, 9);
    const char* names[] = {"Lobby Camera",   "Boardroom PC",    "Signage Player",  "Studio Feed",    "Training Laptop",
                           "Lobby Screen 1", "Lobby Screen 2",  "Boardroom Wall",  "Cafeteria TV",   "Reception Panel",
                           "Studio Monitor", "Training Room L", "Training Room R", "Hallway Display"};
    for (size_t i = 0; i < devices.size() && i < std::size(names); ++i) devices[i].name = names[i];
    return devices;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (!testsupport::InPrivateNetns()) {
        std::fprintf(stderr, "screenshots: refusing to open device ports outside a private network namespace\n");
        return 2;
    }
    const QStringList args = QApplication::arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: gui_scan_screenshots CONFIG OUTPUT_DIR\n");
        return 2;
    }
    QDir out(args[2]);
    QTemporaryDir storeDir;
    qputenv("CORVANE_MODE_STORE", storeDir.filePath(QStringLiteral("modes.xml")).toLocal8Bit());
    qputenv("CORVANE_INVENTORY", storeDir.filePath(QStringLiteral("inventory.sqlite")).toLocal8Bit());
    IptvSilenceLog();

    ControlCenterApp app;
    StartupOptions options;
    options.configPath = args[1].toStdString();
    options.localIp = std::array<uint8_t, 4>{127, 0, 0, 1};
    options.mask = std::array<uint8_t, 4>{255, 0, 0, 0};
    QString error;
    if (!app.loadSettings(options, &error)) {
        std::fprintf(stderr, "screenshots: %s\n", qPrintable(error));
        return 1;
    }
    FleetOptions fleetOptions;
    fleetOptions.cipherKey = app.settings().cipherKey;
    fleetOptions.cipherIv = app.settings().cipherIv;
    fleetOptions.loopbackOnly = true;
    DeviceFleet fleet(fleetOptions);
    fleet.addDevices(DemoFleet());
    std::string fleetError;
    if (!fleet.start(&fleetError)) {
        std::fprintf(stderr, "screenshots: %s\n", fleetError.c_str());
        return 1;
    }

    app.buildWindow();
    app.startLibrary(options);
    MainWindow* sheet = app.sheet();
    sheet->resize(1100, 700);
    sheet->showSheet();
    if (!QTest::qWaitForWindowExposed(sheet)) return 1;
    ScanPage* page = app.scanPage();
    bool ok = Save(sheet, out, "scan-page-empty.png");

    FindControl<QLineEdit>(page, ScanPage::IDC_EDIT_SCAN_TIME)->setText(QStringLiteral("2"));
    QSignalSpy finished(page, &ScanPage::scanFinished);
    QSignalSpy progressDone(page, &ScanPage::progressFinished);
    auto* bar = FindControl<QProgressBar>(page, ScanPage::IDC_PROGRESS_SCAN);
    QSignalSpy positions(bar, &QProgressBar::valueChanged);
    FindControl<QPushButton>(page, ScanPage::IDC_BUTTON_SCAN)->click();
    if (positions.wait(5000)) ok = Save(sheet, out, "scan-page-scanning.png") && ok;
    if (!(finished.count() > 0 || finished.wait(30000))) return 1;
    if (!(progressDone.count() > 0 || progressDone.wait(30000))) return 1;
    ok = Save(sheet, out, "scan-page.png") && ok;

    sheet->resize(sheet->minimumSizeHint());
    QApplication::processEvents();
    ok = Save(sheet, out, "scan-page-minimum-size.png") && ok;
    sheet->resize(1100, 700);

    AboutDialog about(sheet);
    ok = SaveDialog(about, out, "about.png") && ok;
    OkCancelBox question(sheet);
    question.setTitle(QStringLiteral("warning"));
    question.setMessage(QStringLiteral("Delete the mode?"));
    ok = SaveDialog(question, out, "okcancle.png") && ok;
    RenameDialog rename(sheet);
    rename.setName(QStringLiteral("Lobby Screen 1"));
    ok = SaveDialog(rename, out, "change-name.png") && ok;
    OkBox warning(sheet);
    warning.setTitle(QStringLiteral("warning"));
    warning.setMessage(QStringLiteral("name is null!!!!!"));
    ok = SaveDialog(warning, out, "ok.png") && ok;

    app.shutdown();
    return ok ? 0 : 1;
}
