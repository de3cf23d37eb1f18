// What the transmitter and receiver upgrade dialogs share: file choosers, the upload worker, the
// progress monitor and the result boxes. Worker and monitor never touch widgets; they post to the
// UI thread, and the dialog joins both before it goes away.
#pragma once
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/firmware_upload.h"
#include "modal_dialog.h"
#include "protocol/device_info.h"
#include "ui_task_runner.h"

class QLineEdit;
class QProgressBar;
class QPushButton;
class QLabel;

// The "Upgrade Result" box for a final upload state; none for a state without a row.
struct UpgradeResult {
    const char* text;
    bool success;
};
std::optional<UpgradeResult> UpgradeResultFor(int32_t state);
// The status line while the device writes the image: "Upgrading" and dots dots.
QString UpgradingText(int dots);
// 0, 1, ..., limit, 0, ...
int NextDotCount(int dots, int limit);

class UpgradeDialogBase : public ModalDialog {
    Q_OBJECT
public:
    ~UpgradeDialogBase() override;

    void setTargetAddress(const uint8_t address[4]);
    // The device by name and address: the title and the result name it.
    void setTargetDevice(const DeviceInfo& device);
    // The versions the device reported before the upload (empty: not known): the upgrade event's
    // old value.
    void setKnownVersions(std::string firmware, std::string encoderFirmware);
    std::array<uint8_t, 4> targetAddress() const { return m_target; }
    // The 500 ms pause of the monitor; set it before the first upload.
    void setTick(const TickFn& tick) { m_monitor.setTick(tick); }
    bool uploading() const { return m_uploading; }

Q_SIGNALS:
    void statusTextChanged(const QString& text);
    // After the result box was closed and the bar is back at 0.
    void uploadFinished(int state);

public Q_SLOTS:
    // While an upload runs, asks, then closes once the upload has ended.
    void reject() override;

protected:
    struct ImageRow {
        int editId;
        int chooseId;
        int upgradeId;
        QString upgradeText;
        QString filter;  // the chooser's filter, Qt form
        uint8_t imageKind;
    };
    UpgradeDialogBase(const QString& caption, std::vector<ImageRow> rows, int barId, int statusId, int dotLimit,
                      QWidget* parent);

    // Every destructor below this class calls it: the worker calls upload().
    void joinThreads();

    // Runs on the worker thread; the outcome is progress->state.
    virtual void upload(uint8_t imageKind, const uint8_t* image, int size, UpgradeProgress* progress) = 0;

    std::array<uint8_t, 4> m_target{};
    QString m_caption;
    QString m_targetLabel;    // "Lobby (192.168.1.20)"; the address alone when the name is not known
    std::string m_targetMac;  // empty: not known, the upgrade is not recorded
    std::string m_knownVersion, m_knownEncoderVersion;

private:
    struct Row {
        ImageRow spec;
        QLineEdit* edit = nullptr;
        QPushButton* upgrade = nullptr;
        QString path;
    };

    void chooseFile(Row& row);
    void startUpload(const Row& row);
    UiTaskRunner::Apply runWorker(const UiTask& task, const QString& path, uint8_t imageKind);
    // Into the window's inventory, on the worker: the image and file, and why not when it failed.
    void recordUpgrade(uint8_t imageKind, const QString& path, int32_t state) const;
    void beginMonitor(int32_t imageSize);
    void runMonitor(const UiTask& task);
    void finishUpload(std::optional<int32_t> state, const QString& fileError);
    void setStatus(const QString& text);
    void updateButtons();

    std::vector<Row> m_rows;
    QProgressBar* m_bar = nullptr;
    QLabel* m_status = nullptr;
    int m_dotLimit;

    UpgradeProgress m_progress;
    bool m_uploading = false;  // UI thread only
    bool m_closeWhenDone = false;
    UiTaskRunner m_worker{this};
    UiTaskRunner m_monitor{this};
};
