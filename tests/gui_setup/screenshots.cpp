// Renders the setup pages and the upgrade dialogs against the simulated fleet into PNG files.
// Usage: gui_setup_screenshots <folder>, inside a private network namespace.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "control_id.h"
#include "device_list.h"
#include "message_box.h"
#include "setup_device_menu.h"
#include "setup_rx_page.h"
#include "setup_tx_page.h"
#include "sim_env.h"
#include "upgrade_rx_dialog.h"
#include "upgrade_tx_dialog.h"

using namespace std::chrono_literals;
using guisetuptest::SimEnv;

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

bool SavePage(SetupPageBase& page, int updateId, const QDir& dir, const char* name) {
    page.show();
    page.setTick([](std::chrono::milliseconds, std::stop_token stop) { return RealTick(50ms, stop); });
    if (!page.selectDevice(SimEnv::tableEntry(updateId == 1055 ? 1 : 0, 0))) return false;
    if (!QTest::qWaitFor([&] { return !page.busy() && FindControl<QPushButton>(&page, updateId)->isEnabled(); }, 10000))
        return false;
    return Save(&page, dir, name);
}

bool SaveUpload(UpgradeDialogBase& dialog, const uint8_t* target, int chooseId, int upgradeId, const QString& file,
                const QDir& dir, const char* name) {
    dialog.setTargetAddress(target);
    dialog.setTick([](std::chrono::milliseconds, std::stop_token stop) { return RealTick(100ms, stop); });
    dialog.show();
    SystemDialogs::answerNextFileName(file);
    QTest::mouseClick(FindControl<QPushButton>(&dialog, chooseId), Qt::LeftButton);
    SystemDialogs::answerNextMessage(QMessageBox::Ok);
    QTest::mouseClick(FindControl<QPushButton>(&dialog, upgradeId), Qt::LeftButton);
    QLabel* status = nullptr;
    for (QLabel* label : dialog.findChildren<QLabel*>()) status = label;
    const bool writing =
        QTest::qWaitFor([&] { return status && status->text().startsWith(QStringLiteral("Upgrading....")); }, 20000);
    const bool saved = writing && Save(&dialog, dir, name);
    guisetuptest::AdvanceClock(std::chrono::hours(2));
    return QTest::qWaitFor([&] { return !dialog.uploading(); }, 20000) && saved;
}

}  // namespace

int main(int argc, char** argv) {
    guisetuptest::UseOffscreenPlatform();
    QApplication app(argc, argv);
    if (argc < 2 || !testsupport::InPrivateNetns()) {
        std::fprintf(stderr, "usage: gui_setup_screenshots <folder>, inside unshare -n\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    std::vector<SimDevice> devices = MakeSimFleet(1, 1);
    for (SimDevice& d : devices) {
        d.name = d.kind == SimKind::Tx ? "Conference Room TX" : "Lobby Display RX";
        d.firmwareVersion = "v2.4.1 (build 1187)";
        d.encoderVersion = "ENC 5.02.17";
        d.groupId = 12;
        d.hdcpOn = true;
    }
    SimEnv env;
    if (!env.start(devices)) return 1;
    bool ok = true;
    {
        TxSetupPage tx;
        ok = SavePage(tx, 1055, dir, "tx_setup_page.png") && ok;
    }
    {
        RxSetupPage rx;
        ok = SavePage(rx, 1077, dir, "rx_setup_page.png") && ok;
    }
    {
        // The scan page's TX list with the menu of its first row open.
        DeviceListView list(DeviceListKind::Tx);
        list.setupColumns();
        list.listModel()->setRows(DeviceTableRows(true));
        list.resize(460, 150);
        list.show();
        QMenu menu(&list);
        AddDeviceActions(&menu, &list, 1, DeviceOfRow(&list, 0));
        menu.popup(list.mapToGlobal(QPoint(120, 50)));
        QTest::qWait(50);
        ok = Save(&menu, dir, "device_row_menu.png") && ok;
        menu.close();
    }
    QTemporaryDir files;
    const QString image = files.filePath(QStringLiteral("firmware_v2.4.2.pkg"));
    QFile out(image);
    if (!out.open(QIODevice::WriteOnly) || out.write(QByteArray(30000, 'x')) != 30000) return 1;
    out.close();
    for (const SimDevice& d : devices) {
        if (d.kind == SimKind::Tx) {
            TxUpgradeDialog dialog;
            ok = SaveUpload(dialog, d.ip.data(), 1101, 1103, image, dir, "tx_upgrade_dialog.png") && ok;
        } else {
            RxUpgradeDialog dialog;
            ok = SaveUpload(dialog, d.ip.data(), 1118, 1119, image, dir, "rx_upgrade_dialog.png") && ok;
        }
    }
    return ok ? 0 : 1;
}
