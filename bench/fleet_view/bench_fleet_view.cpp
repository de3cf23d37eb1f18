// The "Fleet" tab with 256 transmitters and 2048 receivers simulated on loopback: the view filled
// after a scan, filtering as a name is typed, UI-thread stalls while scrolling and on a routing
// click, a routing click -> wire beside the library's own call, and the view's memory; times
// beside the scan page's refresh of the same scan. Run inside a private network namespace:
//   unshare -n sh -c 'ip link set lo up && QT_QPA_PLATFORM=offscreen build/bin/bench_fleet_view'
// BENCH_DETAIL=1 also prints each keystroke and any scroll step over 20 ms.
#include <unistd.h>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/services.h"
#include "commands/device_table.h"
#include "control_id.h"
#include "device_list.h"
#include "fleet.h"
#include "fleet_page.h"
#include "fleet_recorder.h"
#include "jobs/routing_update.h"
#include "loopback_session.h"
#include "net/transport.h"
#include "netns_guard.h"
#include "scan_page.h"
#include "window_recorder.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kKey = "0123456789abcdef0123456789ABCDEF";
const std::string kIv = "fedcba9876543210";
constexpr int kTx = 256, kRx = 2048;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Longest gap between ticks of a 5 ms timer while `during` runs the event loop.
template <class F>
double LongestStallMs(F during) {
    Clock::time_point last = Clock::now();
    double longest = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        longest = std::max(longest, Ms(now - last));
        last = now;
    });
    tick.start(5);
    last = Clock::now();
    during();
    return longest;
}

double RssMb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void Repaint(FleetPage* page) {
    page->view()->viewport()->repaint();
    page->matrixView()->viewport()->repaint();
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct ScanFigures {
    double scanPageMs = 0;  // scan end -> the scan page's lists shown
    double fleetMs = 0;     // scan end -> the Fleet tab shows the inventory the scan recorded
    double stallMs = 0;     // longest UI-thread stall during the scan
    int rows = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (!testsupport::InPrivateNetns()) {
        std::fprintf(stderr, "bench_fleet_view: run inside a private network namespace\n");
        return 2;
    }
    IptvSilenceLog();
    if (const std::string error = testsupport::StartLoopbackSession(kKey, kIv); !error.empty()) {
        std::fprintf(stderr, "bench_fleet_view: %s\n", error.c_str());
        return 1;
    }
    QTemporaryDir dir;
    FleetOptions fleetOptions;
    fleetOptions.cipherKey = kKey;
    fleetOptions.cipherIv = kIv;
    fleetOptions.loopbackOnly = true;
    DeviceFleet fleet(fleetOptions);
    fleet.addDevices(MakeSimFleet(kTx, kRx));
    std::string fleetError;
    if (!fleet.start(&fleetError)) {
        std::fprintf(stderr, "bench_fleet_view: %s\n", fleetError.c_str());
        return 1;
    }

    auto recorder = std::make_shared<FleetRecorder>(dir.filePath(QStringLiteral("inventory.sqlite")).toStdString(),
                                                    InventoryOptions{}, Origin::Window);
    SetWindowRecorder(recorder);
    ScanPage scan(dir.filePath(QStringLiteral("modes.xml")).toStdString());
    scan.setRecorder(recorder);
    scan.resize(1100, 700);
    scan.show();
    scan.activate();
    FindControl<QLineEdit>(&scan, ScanPage::IDC_EDIT_SCAN_TIME)->setText(QStringLiteral("2"));
    // Connected before the Fleet tab's own handler, so the scan page's figure does not include it.
    Clock::time_point listsShownAt{};
    QObject::connect(&scan, &ScanPage::scanFinished, [&] {
        scan.m_txList->viewport()->repaint();
        scan.m_rxList->viewport()->repaint();
        listsShownAt = Clock::now();
    });

    const double rssBefore = RssMb();
    auto page = std::make_unique<FleetPage>(&scan, recorder);
    page->resize(1100, 700);
    page->show();
    {
        QSignalSpy read(page.get(), &FleetPage::inventoryRead);
        page->activate();
        read.wait(10000);
    }
    (void)QTest::qWaitForWindowExposed(page.get());

    const double idleStallMs = LongestStallMs([] { QTest::qWait(1000); });

    const auto runScan = [&] {
        ScanFigures figures;
        QSignalSpy read(page.get(), &FleetPage::inventoryRead);
        Clock::time_point filledAt{};
        const QMetaObject::Connection filled = QObject::connect(page.get(), &FleetPage::inventoryRead, [&] {
            Repaint(page.get());
            filledAt = Clock::now();
        });
        figures.stallMs = LongestStallMs([&] {
            page->refresh();
            read.wait(60000);
        });
        QObject::disconnect(filled);
        figures.scanPageMs = Ms(listsShownAt - scan.scanReturnedAt());
        figures.fleetMs = Ms(filledAt - scan.scanReturnedAt());
        figures.rows = page->model()->rowCount();
        return figures;
    };
    const ScanFigures first = runScan();
    const double rssFilled = RssMb();
    const ScanFigures again = runScan();

    // The inventory read again (devices and the last day's events, on the worker) and applied.
    double reloadMs = 0;
    {
        QSignalSpy read(page.get(), &FleetPage::inventoryRead);
        const Clock::time_point t0 = Clock::now();
        page->reload();
        read.wait(10000);
        Repaint(page.get());
        reloadMs = Ms(Clock::now() - t0);
    }

    // The memory of a second Fleet tab filled from the same inventory: the view alone.
    const double rssBeforeSecond = RssMb();
    double secondViewMb = 0;
    {
        FleetPage second(&scan, recorder);
        second.resize(1100, 700);
        second.show();
        QSignalSpy read(&second, &FleetPage::inventoryRead);
        second.activate();
        read.wait(10000);
        Repaint(&second);
        secondViewMb = RssMb() - rssBeforeSecond;
    }

    // A name typed one character at a time; each keystroke until both views are painted.
    std::vector<double> keystrokes;
    const QString typed = QStringLiteral("rx-1234");
    for (const QChar c : typed) {
        const Clock::time_point t0 = Clock::now();
        QTest::keyClick(page->filterBox(), c.toLatin1());
        const Clock::time_point t1 = Clock::now();
        page->view()->viewport()->repaint();
        const Clock::time_point t2 = Clock::now();
        page->matrixView()->viewport()->repaint();
        keystrokes.push_back(Ms(Clock::now() - t0));
        if (qEnvironmentVariableIsSet("BENCH_DETAIL"))
            std::printf("filter %.2f table %.2f matrix %.2f\n", Ms(t1 - t0), Ms(t2 - t1), Ms(Clock::now() - t2));
    }
    const int filteredRows = page->filter()->rowCount();
    {
        const Clock::time_point t0 = Clock::now();
        page->filterBox()->clear();
        Repaint(page.get());
        keystrokes.push_back(Ms(Clock::now() - t0));
    }

    if (qEnvironmentVariableIsSet("BENCH_DETAIL")) {
        for (double k : keystrokes) std::printf("keystroke %.2f ms\n", k);
    }
    // Scrolling: both views, a step each 16 ms as a wheel would, painted each step.
    std::vector<double> steps;
    const double scrollStallMs = LongestStallMs([&] {
        for (QScrollBar* bar : {page->view()->verticalScrollBar(), page->matrixView()->verticalScrollBar(),
                                page->matrixView()->horizontalScrollBar()}) {
            const int count = 60;
            for (int i = 1; i <= count; ++i) {
                QTest::qWait(16);
                const Clock::time_point t0 = Clock::now();
                bar->setValue(bar->maximum() * i / count);
                Repaint(page.get());
                steps.push_back(Ms(Clock::now() - t0));
                if (qEnvironmentVariableIsSet("BENCH_DETAIL") && steps.back() > 20)
                    std::printf("scroll step %.2f ms (%s bar, step %d)\n", steps.back(),
                                bar->orientation() == Qt::Vertical ? "vertical" : "horizontal", i);
            }
        }
    });

    // A routing click on a cell this receiver is not routed to, until the run's summary.
    RoutingMatrixView* matrixView = page->matrixView();
    matrixView->scrollToTop();
    const QModelIndex cell = page->matrix()->index(0, 0).data(RoutingMatrixModel::RoutedRole).toBool()
                                 ? page->matrix()->index(0, 1)
                                 : page->matrix()->index(0, 0);
    QString outcome;
    const double clickStallMs = LongestStallMs([&] {
        QSignalSpy done(page.get(), &FleetPage::commandFinished);
        QTest::mouseClick(matrixView->viewport(), Qt::LeftButton, {}, matrixView->visualRect(cell).center());
        if (done.wait(15000)) outcome = done.first().first().toString();
        QTest::qWait(100);
    });

    // Click -> wire: a routing click until the simulator logs the receiver's group request, against
    // the library's routing call for the same receiver made directly (the baseline).
    constexpr int32_t kSetGroupId = 80;
    constexpr int kClicks = 10;
    const auto wireMs = [&](const std::function<void()>& act) {
        fleet.clearRequestLog();
        const auto start = std::chrono::system_clock::now();
        act();
        for (const SimRequest& request : fleet.requestLog())
            if (request.code == kSetGroupId)
                return std::chrono::duration<double, std::milli>(request.time - start).count();
        return -1.0;  // nothing sent: not counted
    };
    const auto keep = [](std::vector<double>& into, double ms) {
        if (ms >= 0) into.push_back(ms);
    };
    const std::string receiverMac = page->model()->device(page->matrix()->receiverRow(0)).last.mac;
    std::vector<double> clickToWire, callToWire;
    for (int k = 0; k < kClicks; ++k) {
        // The click and the call take the receiver to the other transmitter each time: the routing
        // run sends nothing to a receiver whose table entry already has that group.
        const QModelIndex target = page->matrix()->index(0, 0);
        keep(clickToWire, wireMs([&] {
                 QSignalSpy done(page.get(), &FleetPage::commandFinished);
                 QTest::mouseClick(matrixView->viewport(), Qt::LeftButton, {}, matrixView->visualRect(target).center());
                 done.wait(15000);
             }));
        const int group = page->matrix()->groupOfColumn(1);
        keep(callToWire, wireMs([&] {
                 std::vector<DeviceInfo> tx = CopyDeviceTable(true), rx = CopyDeviceTable(false);
                 for (const DeviceInfo& entry : rx)
                     if (MacText(entry.macAddress) == receiverMac) {
                         RoutingRow row = RoutingRowFor(entry);
                         row.groupId = std::to_string(group);
                         RunRoutingUpdate({}, {row}, tx, rx);
                     }
             }));
    }

    std::printf("devices in the Fleet tab: %d of %zu (%d TX x %d RX)\n", first.rows, fleet.size(), kTx, kRx);
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    for (const auto& [what, f] : {std::pair<const char*, const ScanFigures&>{"first scan", first},
                                  std::pair<const char*, const ScanFigures&>{"next scan", again}}) {
        std::printf(
            "%-10s: Fleet tab filled (scan end -> every row shown) %8.2f ms  (scan page's refresh %.2f ms, ratio "
            "%.2f; goal <= 100 ms)\n",
            what, f.fleetMs, f.scanPageMs, ratio(f.fleetMs, f.scanPageMs));
        std::printf("%-10s: longest UI-thread stall during the scan %8.2f ms  (idle %.2f ms; goal <= 50 ms)\n", what,
                    f.stallMs, idleStallMs);
    }
    std::printf("inventory read again (devices, the day's events) and shown: %.2f ms\n", reloadMs);
    std::printf(
        "filter as you type \"%s\": worst keystroke %.2f ms, median %.2f ms  (scan page's refresh %.2f ms, ratio "
        "%.2f; %d rows left; goal <= 30 ms)\n",
        qPrintable(typed), *std::max_element(keystrokes.begin(), keystrokes.end()), Median(keystrokes),
        again.scanPageMs, ratio(*std::max_element(keystrokes.begin(), keystrokes.end()), again.scanPageMs),
        filteredRows);
    std::printf(
        "scrolling: longest UI-thread stall %.2f ms, worst step %.2f ms  (scan page's refresh %.2f ms, ratio %.2f; "
        "goal <= 50 ms)\n",
        scrollStallMs, *std::max_element(steps.begin(), steps.end()), again.scanPageMs,
        ratio(scrollStallMs, again.scanPageMs));
    std::printf(
        "routing click: longest UI-thread stall %.2f ms (%s)  (scan page's refresh %.2f ms, ratio %.2f; goal <= 50 "
        "ms)\n",
        clickStallMs, qPrintable(outcome), again.scanPageMs, ratio(clickStallMs, again.scanPageMs));
    std::printf(
        "routing click -> request on the wire: median %.2f ms, worst %.2f ms of %d  (the library's routing call "
        "alone: median %.2f ms; ratio %.2f; goal < 50 ms)\n",
        Median(clickToWire), clickToWire.empty() ? -1.0 : *std::max_element(clickToWire.begin(), clickToWire.end()),
        static_cast<int>(clickToWire.size()), Median(callToWire), ratio(Median(clickToWire), Median(callToWire)));
    std::printf(
        "memory: a second Fleet tab filled %.1f MB; the first with its scan %.1f MB (RSS before %.1f MB; goal <= 50 "
        "MB)\n",
        secondViewMb, rssFilled - rssBefore, rssBefore);
    page.reset();
    SetWindowRecorder(nullptr);
    IptvNetworkDeinit();
    return 0;
}
