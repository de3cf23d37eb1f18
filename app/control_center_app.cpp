#include "control_center_app.h"

#include <QCommandLineParser>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "app_icon.h"
#include "base/services.h"
#include "fleet_page.h"
#include "fleet_recorder.h"
#include "fleet_site_actions.h"
#include "jobs/device_session.h"
#include "main_window.h"
#include "message_box.h"
#include "mode_page.h"
#include "net/transport.h"
#include "scan_page.h"
#include "service_probe.h"
#include "setup_rx_page.h"
#include "setup_tx_page.h"
#include "window_recorder.h"

namespace {
constexpr int kResultCancel = 2;
// On standard error for scripts and logs, and in a message box for whoever started the window.
void ReportStartFailure(const QString& what, const QString& reason, const QString& hint) {
    std::fprintf(stderr, "corvane-control-center: %s\n", reason.toLocal8Bit().constData());
    SystemDialogs::showMessage(nullptr, QStringLiteral("Corvane Control Center"),
                               QStringLiteral("%1\n\n%2\n\n%3").arg(what, reason, hint), QMessageBox::Critical);
}
}  // namespace

std::optional<std::array<uint8_t, 4>> ParseIpv4Option(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4) return std::nullopt;
    std::array<uint8_t, 4> address{};
    for (int i = 0; i < 4; ++i) {
        const QString& part = parts[i];
        if (part.isEmpty() || part.size() > 3) return std::nullopt;
        for (QChar c : part)
            if (!c.isDigit()) return std::nullopt;
        const int value = part.toInt();
        if (value > 255) return std::nullopt;
        address[static_cast<size_t>(i)] = static_cast<uint8_t>(value);
    }
    return address;
}

std::optional<StartupOptions> ParseStartupOptions(const QStringList& arguments, QString* error) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Finds and controls HDMI-over-IP extenders on the local network."));
    parser.addHelpOption();
    const QCommandLineOption config(QStringLiteral("config"),
                                    QStringLiteral("configuration file with cipherKey, cipherIv, modeStorePath, "
                                                   "localIp and mask"),
                                    QStringLiteral("FILE"));
    const QCommandLineOption localIp(QStringLiteral("local-ip"),
                                     QStringLiteral("use this local address instead of the configuration's "
                                                    "localIp or choosing an adapter"),
                                     QStringLiteral("A.B.C.D"));
    const QCommandLineOption mask(QStringLiteral("mask"),
                                  QStringLiteral("subnet mask for --local-ip (default 255.255.255.0)"),
                                  QStringLiteral("A.B.C.D"));
    const QCommandLineOption log(QStringLiteral("log"),
                                 QStringLiteral("also write the diagnostic lines to FILE (a support log; "
                                                "it never holds the cipher key or IV)"),
                                 QStringLiteral("FILE"));
    const QCommandLineOption scan(QStringLiteral("scan"), QStringLiteral("start a scan as soon as the window is up"));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("scan, save a picture of the window to FILE (PNG) and exit; "
                                                       "exit status 1 if it cannot be saved"),
                                        QStringLiteral("FILE"));
    parser.addOptions({config, localIp, mask, log, scan, screenshot});
    if (!parser.parse(arguments)) {
        *error = parser.errorText();
        return std::nullopt;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        *error = parser.helpText();
        return std::nullopt;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().front());
        return std::nullopt;
    }
    StartupOptions options;
    options.configPath = parser.value(config).toStdString();
    options.logPath = parser.value(log).toStdString();
    options.screenshotPath = parser.value(screenshot).toStdString();
    options.scanAtStart = parser.isSet(scan) || parser.isSet(screenshot);
    if (parser.isSet(mask) && !parser.isSet(localIp)) {
        *error = QStringLiteral("--mask needs --local-ip");
        return std::nullopt;
    }
    if (parser.isSet(localIp)) {
        options.localIp = ParseIpv4Option(parser.value(localIp));
        if (!options.localIp) {
            *error = QStringLiteral("--local-ip: not an IPv4 address: %1").arg(parser.value(localIp));
            return std::nullopt;
        }
    }
    if (parser.isSet(mask)) {
        options.mask = ParseIpv4Option(parser.value(mask));
        if (!options.mask) {
            *error = QStringLiteral("--mask: not an IPv4 address: %1").arg(parser.value(mask));
            return std::nullopt;
        }
    }
    return options;
}

ControlCenterApp::ControlCenterApp() = default;

ControlCenterApp::~ControlCenterApp() {
    shutdown();
    m_mainWindow.reset();
    m_rxSetupPage.reset();
    m_txSetupPage.reset();
    m_fleetPage.reset();
    m_modePage.reset();
    m_scanPage.reset();
}

int ControlCenterApp::InitInstance(const QStringList& arguments) {
    QString error;
    const std::optional<StartupOptions> options = ParseStartupOptions(arguments, &error);
    if (!options) {
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
        return arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h")) ? 0 : 2;
    }
    if (!options->logPath.empty() && !openLog(options->logPath, &error)) {
        std::fprintf(stderr, "corvane-control-center: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    if (!loadSettings(*options, &error)) {
        ReportStartFailure(QStringLiteral("The configuration cannot be used:"), error,
                           QStringLiteral("Pass --config FILE, or set CORVANE_CIPHER_KEY and CORVANE_CIPHER_IV."));
        return 1;
    }
    buildWindow();
    if (std::string why; !startLibrary(*options, &why)) {
        // The usual holder of the ports on a PC is the service: named, the user knows what to stop.
        const bool service = why.rfind(kReplyPortsInUse, 0) == 0 && ControlServiceAnswers(m_settings);
        if (service)
            ReportStartFailure(
                QStringLiteral("Corvane Control Center cannot start: the control service corvane-server runs on this "
                               "PC and holds the devices."),
                QString::fromStdString(why),
                QStringLiteral("Stop the service (systemctl stop corvane-server) to use the window, or work through "
                               "the service (corvane-server's control port %1).")
                    .arg(QString::fromStdString(m_settings.apiListen)));
        else
            ReportStartFailure(QStringLiteral("Corvane Control Center cannot start:"), QString::fromStdString(why),
                               QStringLiteral("Close the other program and start again."));
        return 1;
    }
    scheduleStartupScan(*options);
    const int result = runWindow();
    if (result == kResultCancel) shutdown();
    return m_exitStatus;
}

void ControlCenterApp::scheduleStartupScan(const StartupOptions& options) {
    if (!options.scanAtStart) return;
    ScanPage* scan = m_scanPage.get();
    if (!options.screenshotPath.empty()) {
        const QString path = QString::fromStdString(options.screenshotPath);
        m_exitStatus = 1;  // until the picture is saved
        QObject::connect(
            scan, &ScanPage::scanFinished, m_mainWindow.get(),
            [this, path] {
                if (m_mainWindow->grab().save(path, "PNG")) {
                    std::printf("screenshot: %s\n", path.toLocal8Bit().constData());
                    m_exitStatus = 0;
                } else {
                    std::fprintf(stderr, "corvane-control-center: cannot write the screenshot %s\n",
                                 path.toLocal8Bit().constData());
                }
                std::fflush(stdout);
                m_mainWindow->reject();
            },
            Qt::QueuedConnection);
    }
    QTimer::singleShot(0, scan, [scan] { scan->OnBnClickedStartScan(); });
}

bool ControlCenterApp::loadSettings(const StartupOptions& options, QString* error) {
    const SettingsResult loaded = LoadSettings(options.configPath);
    if (!loaded.settings) {
        *error = QString::fromStdString(loaded.error);
        return false;
    }
    m_settings = *loaded.settings;
    if (!IptvSetCipher(m_settings.cipherKey, m_settings.cipherIv)) {
        *error = QString::fromStdString(ValidateCipherSettings(m_settings.cipherKey, m_settings.cipherIv));
        return false;
    }
    return true;
}

bool ControlCenterApp::openLog(const std::string& path, QString* error) {
    auto file = std::make_shared<std::ofstream>(path, std::ios::app);
    if (!*file) {
        *error = QStringLiteral("--log: cannot write %1").arg(QString::fromStdString(path));
        return false;
    }
    IptvSetLogSink([file](LogStream stream, std::string_view line) {
        std::FILE* out = stream == LogStream::Err ? stderr : stdout;
        std::fwrite(line.data(), 1, line.size(), out);
        std::fflush(out);
        file->write(line.data(), static_cast<std::streamsize>(line.size()));
        file->flush();
    });
    return true;
}

void ControlCenterApp::buildWindow() {
    m_scanPage = std::make_unique<ScanPage>(m_settings.modeStorePath);
    InventoryOptions inventory;
    inventory.offlineAfterScans = m_settings.offlineAfterScans;
    auto recorder = std::make_shared<FleetRecorder>(m_settings.inventoryPath, inventory, Origin::Window);
    SetWindowRecorder(recorder);
    m_scanPage->setRecorder(recorder);
    m_modePage = std::make_unique<ModePage>(m_settings.modeStorePath);
    m_fleetPage = std::make_unique<FleetPage>(m_scanPage.get(), recorder);
    InstallSiteActions(m_fleetPage.get(), m_scanPage.get(), std::move(recorder), m_settings.modeStorePath,
                       m_settings.presenceCheckSeconds);
    m_fleetPage->setPresenceInterval(m_settings.presenceCheckSeconds);
    // The setup pages are built and destroyed with the others but never shown.
    m_txSetupPage = std::make_unique<TxSetupPage>();
    m_rxSetupPage = std::make_unique<RxSetupPage>();
    m_mainWindow = std::make_unique<MainWindow>(QStringLiteral("Corvane Control Center tool 3.0"));
    m_mainWindow->AddPage(m_scanPage.get());
    m_mainWindow->AddPage(m_modePage.get());
    m_mainWindow->AddPage(m_fleetPage.get());
    ScanPage* scan = m_scanPage.get();
    m_mainWindow->setCornerCommand(scan, QStringLiteral("&About Tessaline..."),
                                   [scan] { scan->OnSysCommand(ScanPage::IDM_ABOUTBOX); });
}

bool ControlCenterApp::startLibrary(const StartupOptions& options, std::string* error) {
    SessionPlace place;
    place.localIp = options.localIp;
    place.mask = options.mask;
    const SessionStart start = StartDeviceSession(m_settings, place);
    if (!start.error.empty()) {
        if (error) *error = start.error;
        return false;
    }
    std::memcpy(m_localIp, start.selection.mDeviceIp, 4);
    std::memcpy(m_localMask, start.selection.mDeviceMaskIp, 4);
    std::memcpy(m_localBroadcast, start.selection.mDeviceBroadcastIp, 4);
    m_started = true;
    m_mainWindow->setWindowTitle(QStringLiteral("Corvane Control Center"));
    return true;
}

int ControlCenterApp::runWindow() { return m_mainWindow->DoModal(); }

void ControlCenterApp::shutdown() {
    // The workers must be done with the sockets before they close.
    if (m_fleetPage) m_fleetPage->shutdown();
    if (m_scanPage) m_scanPage->shutdown();
    if (m_modePage) m_modePage->shutdown();
    // What the pages queued is written before the window goes.
    SetWindowRecorder(nullptr);
    if (m_started) {
        StopDeviceSession();
        m_started = false;
    }
}
