// Renders the "Fleet" tab after scans of 40 transmitters and 400 receivers, with a receiver that
// stopped answering and a route a receiver refused, into PNG files.
// Usage: gui_fleet_screenshots <folder>, inside a private network namespace (scripts/screenshots).
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "base/services.h"
#include "control_id.h"
#include "fleet_page.h"
#include "fleet_recorder.h"
#include "gui_fixture.h"
#include "inventory_time.h"
#include "scan_page.h"
#include "window_recorder.h"

using namespace guimodes;

namespace {

constexpr int32_t kSetGroupId = 80;

bool Save(QWidget* widget, const QDir& dir, const char* name) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    if (!widget->grab().save(path)) {
        std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

std::vector<SimDevice> SiteFleet() {
    std::vector<SimDevice> devices = MakeSimFleet(40, 400);
    const char* tx[] = {"Lobby Camera",    "Boardroom PC",  "Signage Player", "Studio Feed",
                        "Training Laptop", "Chapel Camera", "Satellite Box",  "Stage Left Cam"};
    const char* rx[] = {"Lobby Screen 1", "Lobby Screen 2", "Boardroom Wall", "Cafeteria TV",    "Reception Panel",
                        "Studio Monitor", "Training L",     "Training R",     "Hallway Display", "Bar Screen"};
    for (size_t i = 0; i < std::size(tx); ++i) devices[i].name = tx[i];
    for (size_t i = 0; i < std::size(rx); ++i) devices[40 + i].name = rx[i];
    return devices;
}

bool Refresh(FleetPage& page) {
    QSignalSpy read(&page, &FleetPage::inventoryRead);
    page.refresh();
    return read.wait(30000);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: gui_fleet_screenshots FOLDER\n");
        return 2;
    }
    IptvSilenceLog();
    if (!NetworkReady()) {
        std::fprintf(stderr, "gui_fleet_screenshots: run inside a private network namespace\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const std::vector<SimDevice> devices = SiteFleet();
    std::unique_ptr<DeviceFleet> fleet = StartScannedFleet(devices);
    if (!fleet) return 1;
    QTemporaryDir dir;
    InventoryOptions options;
    options.offlineAfterScans = 1;
    auto recorder = std::make_shared<FleetRecorder>(dir.filePath(QStringLiteral("inventory.sqlite")).toStdString(),
                                                    options, Origin::Window);
    SetWindowRecorder(recorder);
    ScanPage scan(dir.filePath(QStringLiteral("modes.xml")).toStdString());
    scan.setRecorder(recorder);
    scan.activate();
    FindControl<QLineEdit>(&scan, ScanPage::IDC_EDIT_SCAN_TIME)->setText(QStringLiteral("1"));
    int status = 1;
    {
        FleetPage page(&scan, recorder);
        page.resize(1000, 760);
        page.show();
        (void)QTest::qWaitForWindowExposed(&page);
        QSignalSpy read(&page, &FleetPage::inventoryRead);
        page.activate();
        read.wait(10000);
        if (!Refresh(page)) return 1;

        // The receivers the list shows first: the third stops answering, the fifth refuses a route.
        std::vector<std::string> shown;
        for (int row = 0; row < page.filter()->rowCount() && shown.size() < 5; ++row) {
            const DeviceRecord& d =
                page.model()->device(page.filter()->mapToSource(page.filter()->index(row, 0)).row());
            if (d.last.kind == DeviceKind::Rx) shown.push_back(d.last.mac);
        }
        const auto simMac = [&](const std::string& mac) {
            for (const SimDevice& d : devices)
                if (MacText(d.mac) == mac) return d.mac;
            return SimMac{};
        };
        SimFaults silent;
        silent.silent = true;
        SimFaults refuse;
        refuse.deviceError = true;
        refuse.codes = {kSetGroupId};
        if (shown.size() < 5 || !fleet->setFaults(simMac(shown[2]), silent) ||
            !fleet->setFaults(simMac(shown[4]), refuse) || !Refresh(page))
            return 1;
        // "last seen 3 min ago" rather than a few seconds: the picture does not depend on the run.
        const TimeMs seen = page.model()->device(page.model()->rowOf(shown[2])).lastSeen;
        page.model()->setClock([seen] { return seen + 3 * 60 * 1000; });

        RoutingMatrixView* matrix = page.matrixView();
        int row = -1;
        for (int r = 0; r < page.matrix()->rowCount() && row < 0; ++r)
            if (page.model()->device(page.matrix()->receiverRow(r)).last.mac == shown[4]) row = r;
        if (row < 0) return 1;
        const int group = page.model()->device(page.matrix()->receiverRow(row)).last.groupId;
        const int column = page.matrix()->groupOfColumn(0) == group ? 1 : 0;
        QSignalSpy done(&page, &FleetPage::commandFinished);
        QTest::mouseClick(matrix->viewport(), Qt::LeftButton, {},
                          matrix->visualRect(page.matrix()->index(row, column)).center());
        if (!done.wait(15000)) return 1;
        QSignalSpy reread(&page, &FleetPage::inventoryRead);
        page.reload();
        reread.wait(10000);
        // The list from the first receiver on, where the two are.
        const QModelIndex first = page.filter()->mapFromSource(page.model()->index(page.model()->rowOf(shown[0]), 0));
        page.view()->scrollTo(first, QAbstractItemView::PositionAtTop);
        page.view()->resizeColumnsToContents();
        page.view()->horizontalHeader()->setStretchLastSection(false);
        page.view()->horizontalHeader()->setStretchLastSection(true);
        status = Save(&page, out, "fleet_tab.png") ? 0 : 1;
    }
    SetWindowRecorder(nullptr);
    StopNetwork();
    return status;
}
