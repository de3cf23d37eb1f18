// Start-up: settings and cipher, the PC's address, the device library, the pages and the main
// window; shut-down when the window closes.
#pragma once
#include <QStringList>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/settings.h"

class MainWindow;
class ScanPage;
class ModePage;
class FleetPage;
class TxSetupPage;
class RxSetupPage;

struct StartupOptions {
    std::string configPath;
    std::optional<std::array<uint8_t, 4>> localIp;  // instead of choosing an adapter
    std::optional<std::array<uint8_t, 4>> mask;     // with localIp; default 255.255.255.0
    std::string logPath;                            // diagnostics copied here as well
    bool scanAtStart = false;                       // press "Start Scan" once the window is up
    std::string screenshotPath;                     // after that scan: save the window here and exit
};

// "a.b.c.d" with four decimal octets of 0..255.
std::optional<std::array<uint8_t, 4>> ParseIpv4Option(const QString& text);
// Parses --config, --local-ip and --mask; on a usage error returns nothing and sets *error.
std::optional<StartupOptions> ParseStartupOptions(const QStringList& arguments, QString* error);

class ControlCenterApp {
public:
    ControlCenterApp();
    ~ControlCenterApp();

    // The whole start-up and the modal run; returns the process exit status.
    int InitInstance(const QStringList& arguments);

    // The steps of InitInstance, for tests and tools that drive the real window.
    // Loads the settings and hands the cipher to the transport; false with a message on failure.
    bool loadSettings(const StartupOptions& options, QString* error);
    void buildWindow();
    // False when the transport cannot start (*error says why); nothing is held then.
    bool startLibrary(const StartupOptions& options, std::string* error = nullptr);
    // --scan / --screenshot: queued so they run inside the window's event loop.
    void scheduleStartupScan(const StartupOptions& options);
    int runWindow();
    // Ends the pages' workers and stops the transport.
    void shutdown();

    MainWindow* sheet() const { return m_mainWindow.get(); }
    ScanPage* scanPage() const { return m_scanPage.get(); }
    const Settings& settings() const { return m_settings; }

    // Copies the library's diagnostic lines into a file besides standard output; false if it cannot
    // be opened.
    bool openLog(const std::string& path, QString* error);

private:
    Settings m_settings;
    // The address the device ports were opened on, with its mask and broadcast address.
    uint8_t m_localIp[4] = {};
    uint8_t m_localMask[4] = {};
    uint8_t m_localBroadcast[4] = {};
    bool m_started = false;
    int m_exitStatus = 0;
    // Constructed in this order, destroyed in reverse.
    std::unique_ptr<ScanPage> m_scanPage;
    std::unique_ptr<ModePage> m_modePage;
    std::unique_ptr<FleetPage> m_fleetPage;
    std::unique_ptr<TxSetupPage> m_txSetupPage;
    std::unique_ptr<RxSetupPage> m_rxSetupPage;
    std::unique_ptr<MainWindow> m_mainWindow;
};
