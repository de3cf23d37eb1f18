#include "fleet_site_actions.h"

#include <QMenu>
#include <QPushButton>
#include <unordered_map>

#include "backup_dialog.h"
#include "export_dialog.h"
#include "fleet_page.h"
#include "import_dialog.h"
#include "message_box.h"
#include "replace_dialog.h"
#include "restore_dialog.h"
#include "scan_page.h"

namespace {

const QString kSheets = QStringLiteral("Spreadsheets (*.csv);;All files (*)");
const QString kBackups = QStringLiteral("Backups (*.json);;All files (*)");

// Runs the dialog modally, then shows what its work recorded. No presence scan meanwhile: it
// would refill the device tables the dialog compares against and talk over its commands.
template <class Dialog>
void Run(FleetPage* page, int presenceSeconds, Dialog& dialog) {
    page->setPresenceInterval(0);
    dialog.start();
    dialog.exec();
    page->setPresenceInterval(presenceSeconds);
    page->reload();
}

}  // namespace

SiteScan ScanPageScan(ScanPage* scanPage) {
    return [scanPage](QObject* context, SiteScanEnded ended) {
        if (!scanPage->scanning()) scanPage->OnBnClickedStartScan();
        // The scan page refuses to start with a bad address of its own, and says why.
        if (!scanPage->scanning()) {
            ended(QStringLiteral("the scan could not start (see the Device Scan page)"));
            return;
        }
        QObject::connect(
            scanPage, &ScanPage::scanFinished, context, [ended] { ended({}); }, Qt::SingleShotConnection);
    };
}

void InstallSiteActions(FleetPage* page, ScanPage* scanPage, std::shared_ptr<FleetRecorder> inventory,
                        std::string modeStorePath, int presenceSeconds) {
    const SiteScan scan = ScanPageScan(scanPage);
    auto* button = new QPushButton(QStringLiteral("Site"), page);
    auto* menu = new QMenu(button);
    menu->addAction(QStringLiteral("Export…"), page, [page, presenceSeconds, inventory] {
        const QString path = SystemDialogs::saveFileName(page, QStringLiteral("Export"), QString(), kSheets);
        if (path.isEmpty()) return;
        ExportDialog dialog(page, path.toStdString(), inventory);
        Run(page, presenceSeconds, dialog);
    });
    menu->addAction(QStringLiteral("Import…"), page, [page, presenceSeconds, scan] {
        const QString path = SystemDialogs::openFileName(page, QStringLiteral("Import"), QString(), kSheets);
        if (path.isEmpty()) return;
        ImportDialog dialog(page, path.toStdString(), scan);
        Run(page, presenceSeconds, dialog);
    });
    menu->addAction(QStringLiteral("Backup…"), page, [page, presenceSeconds, scan, modeStorePath] {
        const QString path = SystemDialogs::saveFileName(page, QStringLiteral("Backup"), QString(), kBackups);
        if (path.isEmpty()) return;
        BackupDialog dialog(page, path.toStdString(), modeStorePath, scan);
        Run(page, presenceSeconds, dialog);
    });
    menu->addAction(QStringLiteral("Restore…"), page, [page, presenceSeconds, scan, modeStorePath] {
        const QString path = SystemDialogs::openFileName(page, QStringLiteral("Restore"), QString(), kBackups);
        if (path.isEmpty()) return;
        RestoreDialog dialog(page, path.toStdString(), modeStorePath, scan);
        Run(page, presenceSeconds, dialog);
    });
    button->setMenu(menu);
    page->addBarWidget(button);

    page->addMenuExtension([page, presenceSeconds, scan, inventory](QMenu* rowMenu, QWidget* owner,
                                                                    const std::vector<DeviceRecord>& devices) {
        if (devices.size() != 1) return;
        const DeviceRecord old = devices.front();
        rowMenu->addAction(QStringLiteral("Replace with…"), owner,
                           [page, presenceSeconds, scan, inventory, old, owner] {
                               ReplaceDialog dialog(owner, old, inventory, scan);
                               // As the tab showed them before the dialog's scan marks them online.
                               std::unordered_map<std::string, bool> known;
                               const FleetModel* fleet = page->model();
                               for (int row = 0; row < fleet->rowCount(); ++row)
                                   known.emplace(fleet->device(row).last.mac, fleet->device(row).online);
                               dialog.setKnownUnits(std::move(known));
                               Run(page, presenceSeconds, dialog);
                           });
    });
}
