#include "backup_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "backup_read.h"
#include "commands/device_table.h"
#include "fleet_recorder.h"
#include "inventory_time.h"
#include "site_change_view.h"
#include "site_steps.h"
#include "window_recorder.h"

BackupDialog::BackupDialog(QWidget* parent, std::string backupPath, std::string modeStorePath, SiteScan scan)
    : QDialog(parent), m_path(std::move(backupPath)), m_storePath(std::move(modeStorePath)), m_scan(std::move(scan)) {
    setWindowTitle(QStringLiteral("Backup"));
    auto* layout = new QVBoxLayout(this);
    m_view = new SiteChangeView(this);
    layout->addWidget(m_view, 1);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    layout->addWidget(m_progress);
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    layout->addWidget(m_status);
    auto* buttons = new QHBoxLayout;
    m_stop = new QPushButton(QStringLiteral("Stop"), this);
    m_stop->setEnabled(false);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    buttons->addStretch(1);
    buttons->addWidget(m_stop);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(m_stop, &QPushButton::clicked, this, [this] {
        m_runner.requestStop();
        m_status->setText(QStringLiteral("Stopping…"));
    });
    connect(close, &QPushButton::clicked, this, &BackupDialog::reject);
    resize(640, 420);
}

BackupDialog::~BackupDialog() { m_runner.stop(); }

QString BackupDialog::statusText() const { return m_status->text(); }

void BackupDialog::start() {
    if (!m_scan) {
        read();
        return;
    }
    m_status->setText(QStringLiteral("Scanning…"));
    m_progress->setRange(0, 0);
    m_scan(this, [this](const QString& problem) {
        if (problem.isEmpty()) {
            read();
            return;
        }
        finish(QStringLiteral("No scan: ") + problem + QStringLiteral("; nothing written."));
    });
}

void BackupDialog::read() {
    std::vector<DeviceInfo> devices = CopyDeviceTable(true);
    for (const DeviceInfo& entry : CopyDeviceTable(false)) devices.push_back(entry);
    if (devices.empty()) {
        finish(QStringLiteral("No devices found; nothing written."));
        return;
    }
    m_progress->setRange(0, static_cast<int>(devices.size()));
    m_progress->setValue(0);
    m_status->setText(QStringLiteral("Reading %1 devices…").arg(devices.size()));
    m_stop->setEnabled(true);
    m_runner.start([this, devices, path = m_path, storePath = m_storePath](UiTask& task) -> UiTaskRunner::Apply {
        BackupDocument document;
        document.created = UtcText(SystemTimeNow());
        size_t failed = 0;
        for (const DeviceInfo& entry : devices) {
            if (task.stopRequested()) return [this] { finish(QStringLiteral("Stopped; nothing written.")); };
            const DeviceSettingsRecord record =
                ReadDeviceSettingsRecord(KindOf(entry), entry.ipAddress, task.stopToken());
            BackupDevice device = BackupDeviceOf(entry, record);
            if (device.readFailed.empty())
                RecordInWindow(
                    [mac = device.mac, record](FleetRecorder& recorder) { recorder.recordSettingsRead(mac, record); });
            else
                ++failed;
            const QString heading =
                QStringLiteral("%1 %2 \"%3\" %4")
                    .arg(QString::fromStdString(std::string(KindName(device.kind))), QString::fromStdString(device.mac),
                         QString::fromStdString(device.name), QString::fromStdString(device.ip));
            const QString state = device.readFailed.empty()
                                      ? QStringLiteral("ok")
                                      : QStringLiteral("read failed: ") + QString::fromStdString(device.readFailed);
            const int done = static_cast<int>(document.devices.size() + 1);
            task.post([this, heading, state, ok = device.readFailed.empty(), done] {
                m_view->setState(m_view->addLine(heading), state, !ok);
                m_progress->setValue(done);
            });
            document.devices.push_back(std::move(device));
        }
        QString modesNote;
        const ModeStore store(storePath);
        if (const StoreStatus modes = ReadBackupModes(store, document.modes); modes != StoreStatus::Ok)
            modesNote = QStringLiteral(" The mode store cannot be read (%1): the backup holds no modes.")
                            .arg(QString::fromUtf8(StoreStatusText(modes)));
        std::string error;
        FlushWindowRecords();
        if (!WriteBackupFile(path, document, error))
            return [this, text = path + ": " + error] {
                finish(QStringLiteral("Not written: ") + QString::fromStdString(text));
            };
        const QString summary = QStringLiteral("%1: %2 devices (%3 read failed), %4 modes.")
                                    .arg(QString::fromStdString(path))
                                    .arg(document.devices.size())
                                    .arg(failed)
                                    .arg(document.modes.size()) +
                                modesNote;
        return [this, summary] { finish(summary); };
    });
}

void BackupDialog::finish(const QString& summary) {
    m_progress->setRange(0, 1);
    m_progress->setValue(1);
    m_stop->setEnabled(false);
    m_status->setText(summary);
    Q_EMIT runFinished(summary);
}

void BackupDialog::reject() {
    // A read under way ends at its next step; nothing is written.
    m_runner.cancel();
    QDialog::reject();
}
