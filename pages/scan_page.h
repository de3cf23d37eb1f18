// The device scan page: the PC's address and mask, a timed scan on two worker threads, and the TX
// and RX lists filled from the device tables.
#pragma once
#include <QList>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "device_list.h"
#include "mode_store.h"
#include "property_page.h"
#include "ui_task_runner.h"

class IpAddressCtrl;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class ScanPageCommands;
class FleetRecorder;

class ScanPage : public PropertyPage {
    Q_OBJECT
public:
    enum ControlId {
        IDC_EDIT_SCAN_TIME = 1001,
        IDC_IPADDRESS_LOCAL = 1155,
        IDC_IPADDRESS_MASK = 1156,
        IDC_BUTTON_SCAN = 1002,
        IDC_PROGRESS_SCAN = 1000,
        IDC_STATIC_TX = 1005,
        IDC_STATIC_RX = 1006,
        IDC_LIST_TX = 1129,
        IDC_LIST_RX = 1130,
        IDC_BUTTON_TX_SETUP = 1127,
        IDC_BUTTON_RX_SETUP = 1128,
        IDC_BUTTON_UPDATE = 1143,
        IDC_COMBO_MODE = 1094,
    };
    static constexpr int IDM_ABOUTBOX = 16;
    // A longer scan time would overflow the millisecond count handed to the scan.
    static constexpr int kMaxScanSeconds = 2147483;

    explicit ScanPage(const std::string& modeStorePath, QWidget* parent = nullptr);
    ~ScanPage() override;

    bool OnInitDialog() override;
    bool OnSetActive() override;
    void shutdown() override;
    // The page's system-menu command: opens the About box for IDM_ABOUTBOX.
    void OnSysCommand(int id);

    void OnBnClickedStartScan();
    // The scan (discovery of every device for a time in milliseconds) and the one-second pause of
    // the progress bar; tests replace them so that a scan needs no real seconds. A scan returns how
    // many queries went out.
    using ScanFn = std::function<int(int scanTimeMs, const std::stop_token& stop)>;
    void setScan(ScanFn scan);  // empty: the real one
    void setTick(const TickFn& tick) { m_progressTask.setTick(tick); }
    // Finished scans and Update's accepted commands go into the fleet inventory; none: not recorded.
    void setRecorder(std::shared_ptr<FleetRecorder> recorder);
    // "Stop": ends the scan under way early; the rows found so far stay.
    void stopScan();
    void initCListCtrl();
    void setupListColumns();
    void refreshDeviceLists();
    void initCmbModeList(const QString& selectName);
    // Runs open (a page that may change devices), then shows in the rows what it changed in the
    // tables, except in cells the user has edited since, and the addresses in the tooltips.
    void runFollowingTables(const std::function<void()>& open);
    void refreshAddresses();
    // The scan time in seconds as the scan reads it: empty, not a number or 0 gives 1.
    int scanSeconds() const;
    // Also while a scan waits for commands it gave way to.
    bool scanning() const { return m_scanRunning; }
    // The device link's one rule for a command: with no scan under way, run starts at once. A scan
    // under way gives way first: it stops, the device tables (and the lists) go back to what they
    // were when it started, as the last complete scan left them, and run starts then; the scan
    // waits for resumeScan, and drops the late replies to its stopped query before it starts again.
    void giveWay(std::function<void()> run);
    // The commands a scan gave way to (or that took the link with no scan under way) have ended:
    // the scan starts again, or the Start Scan pressed meanwhile starts it now.
    void resumeScan();
    // When the last scan's discovery returned (measurements).
    std::chrono::steady_clock::time_point scanReturnedAt() const {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_scanReturnedAt.load()));
    }
    // In-place editing, Update, Select Mode and the IP setup buttons.
    ScanPageCommands* commands() const { return m_commands; }

    DeviceListView* m_txList;
    DeviceListView* m_rxList;
    QComboBox* m_cmbMode;
    ModeStore m_modeStore;

Q_SIGNALS:
    // After the final refresh of a scan, on the UI thread.
    void scanFinished();
    // After the progress worker set the bar back to 0.
    void progressFinished();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void buildLayout();
    void setCommandButtonsEnabled(bool enabled);
    void refuseScan(IpAddressCtrl* field, const QString& problem);
    void stopWorkers();
    void appendFoundRows(const QList<QStringList>& rxRows, const QList<QStringList>& txRows);
    void appendRows(DeviceListView* list, QGroupBox* box, const char* format, const QList<QStringList>& rows);
    void finishScan();
    // Clears the lists and the tables and starts the scan's workers.
    void beginScan();
    // The scan's worker ended early for giveWay; until: when its late replies stop arriving.
    void scanGaveWay(std::chrono::steady_clock::time_point lateRepliesUntil);
    void runWaitingCommands();
    void setCaption(QGroupBox* box, const char* format, int count);

    QLineEdit* m_scanTime;
    IpAddressCtrl* m_ipAddress;
    IpAddressCtrl* m_subnetMask;
    QPushButton* m_scanButton;
    QPushButton* m_stopButton;
    QProgressBar* m_progress;
    QGroupBox* m_txBox;
    QGroupBox* m_rxBox;
    QPushButton* m_txSetup;
    QPushButton* m_rxSetup;
    QPushButton* m_update;

    ScanFn m_scan;
    UiTaskRunner m_scanTask{this};
    UiTaskRunner m_progressTask{this};
    bool m_scanRunning = false;
    bool m_scanStopped = false;
    // giveWay asked the scan to stop (read by its worker); then paused until resumeScan.
    std::atomic<bool> m_givingWay{false};
    bool m_scanPaused = false;
    std::vector<std::function<void()>> m_waitingCommands;
    // giveWay let commands have the link with no scan under way, until resumeScan; a Start Scan
    // pressed meanwhile waits for them.
    bool m_linkLent = false;
    bool m_scanWanted = false;
    std::chrono::steady_clock::time_point m_lateRepliesUntil{};
    std::atomic<std::chrono::steady_clock::rep> m_scanReturnedAt{0};
    ScanPageCommands* m_commands = nullptr;
    std::shared_ptr<FleetRecorder> m_recorder;
};
