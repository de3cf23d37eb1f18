#include "fleet_site_actions.h"

#include <QMenu>
#include <QPushButton>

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

// Runs the dialog modally, then shows what its work recorded.
template <class Dialog>
void Run(FleetPage* page, Dialog& dialog) {
    dialog.start();
    dialog.exec();
    page->reload();
}

}  // namespace

SiteScan ScanPageScan(CTessalineDlg* scanPage) {
    return [scanPage](QObject* context, SiteScanEnded ended) {
        if (!scanPage->scanning()) scanPage->OnBnClickedStartScan();
        // The scan page refuses to start with a bad address of its own, and says why.
        if (!scanPage->scanning()) {
            ended(QStringLiteral("the scan could not start (see the Device Scan page)"));
            return;
        }
        QObject::connect(
            scanPage, &CTessalineDlg::scanFinished, context, [ended] { ended({}); }, Qt::SingleShotConnection);
    };
}

void InstallSiteActions(FleetPage* page, CTessalineDlg* scanPage, std::shared_ptr<FleetRecorder> inventory,
                        std::string modeStorePath) {
    const SiteScan scan = ScanPageScan(scanPage);
    auto* button = new QPushButton(QStringLiteral("Site"), page);
    auto* menu = new QMenu(button);
    menu->addAction(QStringLiteral("Export…"), page, [page, inventory] {
        const QString path = SystemDialogs::saveFileName(page, QStringLiteral("Export"), QString(), kSheets);
        if (path.isEmpty()) return;
        ExportDialog dialog(page, path.toStdString(), inventory);
        Run(page, dialog);
    });
    menu->addAction(QStringLiteral("Import…"), page, [page, scan] {
        const QString path = SystemDialogs::openFileName(page, QStringLiteral("Import"), QString(), kSheets);
        if (path.isEmpty()) return;
        ImportDialog dialog(page, path.toStdString(), scan);
        Run(page, dialog);
    });
    menu->addAction(QStringLiteral("Backup…"), page, [page, scan, modeStorePath] {
        const QString path = SystemDialogs::saveFileName(page, QStringLiteral("Backup"), QString(), kBackups);
        if (path.isEmpty()) return;
        BackupDialog dialog(page, path.toStdString(), modeStorePath, scan);
        Run(page, dialog);
    });
    menu->addAction(QStringLiteral("Restore…"), page, [page, scan, modeStorePath] {
        const QString path = SystemDialogs::openFileName(page, QStringLiteral("Restore"), QString(), kBackups);
        if (path.isEmpty()) return;
        RestoreDialog dialog(page, path.toStdString(), modeStorePath, scan);
        Run(page, dialog);
    });
    button->setMenu(menu);
    page->addBarWidget(button);

    page->addMenuExtension(
        [page, scan, inventory](QMenu* rowMenu, QWidget* owner, const std::vector<DeviceRecord>& devices) {
            if (devices.size() != 1) return;
            const DeviceRecord old = devices.front();
            rowMenu->addAction(QStringLiteral("Replace with…"), owner, [page, scan, inventory, old, owner] {
                ReplaceDialog dialog(owner, old, inventory, scan);
                Run(page, dialog);
            });
        });
}
