// With 2000 simulated devices: time from the end of the discovery to the lists showing every row,
// the longest UI-thread stall during a scan, and the time to a shown window; each beside a
// baseline measured in the same run. Run inside a private network namespace:
//   unshare -n sh -c 'ip link set lo up && QT_QPA_PLATFORM=offscreen build/bin/bench_gui_scan'
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdio>

#include "base/services.h"
#include "commands/device_table.h"
#include "control_center_app.h"
#include "control_id.h"
#include "fleet.h"
#include "main_window.h"
#include "netns_guard.h"
#include "scan_page.h"

namespace {

using Clock = std::chrono::steady_clock;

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

}  // namespace

int main(int argc, char** argv) {
    const Clock::time_point processStart = Clock::now();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (!testsupport::InPrivateNetns()) {
        std::fprintf(stderr, "bench_gui_scan: run inside a private network namespace\n");
        return 2;
    }
    IptvSilenceLog();
    QTemporaryDir storeDir;
    qputenv("CORVANE_MODE_STORE", storeDir.filePath(QStringLiteral("modes.xml")).toLocal8Bit());
    // The window records every scan: a fresh inventory makes each run's first scan record all devices.
    qputenv("CORVANE_INVENTORY", storeDir.filePath(QStringLiteral("inventory.sqlite")).toLocal8Bit());

    // Baseline for start-up: a bare window of the same size shown.
    Clock::time_point t0 = Clock::now();
    {
        QWidget bare;
        bare.resize(1100, 700);
        bare.show();
        (void)QTest::qWaitForWindowExposed(&bare);
    }
    const double bareWindowMs = Ms(Clock::now() - t0);

    t0 = Clock::now();
    ControlCenterApp app;
    StartupOptions options;
    options.configPath = CORVANE_SOURCE_DIR "/config/corvane.conf.sample";
    options.localIp = std::array<uint8_t, 4>{127, 0, 0, 1};
    options.mask = std::array<uint8_t, 4>{255, 0, 0, 0};
    QString error;
    if (!app.loadSettings(options, &error)) {
        std::fprintf(stderr, "bench_gui_scan: %s\n", qPrintable(error));
        return 1;
    }
    app.buildWindow();
    app.startLibrary(options);
    app.sheet()->resize(1100, 700);
    app.sheet()->showSheet();
    (void)QTest::qWaitForWindowExposed(app.sheet());
    const double startupMs = Ms(Clock::now() - t0);
    const double sinceProcessStartMs = Ms(Clock::now() - processStart);

    FleetOptions fleetOptions;
    fleetOptions.cipherKey = app.settings().cipherKey;
    fleetOptions.cipherIv = app.settings().cipherIv;
    fleetOptions.loopbackOnly = true;
    DeviceFleet fleet(fleetOptions);
    fleet.addDevices(MakeSimFleet(500, 1500));
    std::string fleetError;
    if (!fleet.start(&fleetError)) {
        std::fprintf(stderr, "bench_gui_scan: %s\n", fleetError.c_str());
        return 1;
    }

    ScanPage* page = app.scanPage();
    FindControl<QLineEdit>(page, ScanPage::IDC_EDIT_SCAN_TIME)->setText(QStringLiteral("2"));

    // Baseline for stalls: the same timer over an idle event loop.
    const double idleStallMs = LongestStallMs([] { QTest::qWait(2000); });

    QSignalSpy finished(page, &ScanPage::scanFinished);
    QSignalSpy progressDone(page, &ScanPage::progressFinished);
    Clock::time_point shownAt{};
    QObject::connect(page, &ScanPage::scanFinished, [&] {
        page->m_txList->viewport()->repaint();
        page->m_rxList->viewport()->repaint();
        shownAt = Clock::now();
    });
    const double scanStallMs = LongestStallMs([&] {
        FindControl<QPushButton>(page, ScanPage::IDC_BUTTON_SCAN)->click();
        if (finished.count() == 0) finished.wait(60000);
        if (progressDone.count() == 0) progressDone.wait(60000);
    });
    const double refreshMs = Ms(shownAt - page->scanReturnedAt());
    const int rows = page->m_txList->itemCount() + page->m_rxList->itemCount();

    // Baseline for the refresh: copying the two tables alone.
    t0 = Clock::now();
    for (int isTx : {0, 1}) {
        DeviceArray copy{};
        IptvGetDeviceArray(isTx, &copy);
        IptvFreeDeviceArray(&copy);
    }
    const double copyMs = Ms(Clock::now() - t0);

    std::printf("devices found: %d of %zu\n", rows, fleet.size());
    std::printf(
        "refresh (discovery end -> every row shown): %8.2f ms  (baseline table copies %.2f ms, ratio %.1f; goal < 200 "
        "ms)\n",
        refreshMs, copyMs, copyMs > 0 ? refreshMs / copyMs : 0.0);
    std::printf(
        "longest UI-thread stall during the scan:    %8.2f ms  (idle baseline %.2f ms, ratio %.1f; goal < 50 ms)\n",
        scanStallMs, idleStallMs, idleStallMs > 0 ? scanStallMs / idleStallMs : 0.0);
    std::printf(
        "start-up to a shown window:                 %8.2f ms  (bare window %.2f ms, ratio %.1f; %.2f ms since process "
        "start)\n",
        startupMs, bareWindowMs, bareWindowMs > 0 ? startupMs / bareWindowMs : 0.0, sinceProcessStartMs);
    app.shutdown();
    return 0;
}
