// "Backup": scans, reads every device found with progress, and writes the backup file atomically
// with the mode store's modes. A device whose settings cannot be read stays in the file with its
// identity and is shown in red; a stopped run writes nothing.
#pragma once
#include <QDialog>
#include <string>

#include "site_scan.h"
#include "ui_task_runner.h"

class QLabel;
class QProgressBar;
class QPushButton;
class SiteChangeView;

class BackupDialog : public QDialog {
    Q_OBJECT
public:
    BackupDialog(QWidget* parent, std::string backupPath, std::string modeStorePath, SiteScan scan);
    ~BackupDialog() override;

    void start();
    bool busy() const { return m_runner.running(); }
    SiteChangeView* view() const { return m_view; }
    QString statusText() const;

public Q_SLOTS:
    void reject() override;

Q_SIGNALS:
    void runFinished(const QString& summary);

private:
    void read();
    void finish(const QString& summary);

    std::string m_path, m_storePath;
    SiteScan m_scan;
    SiteChangeView* m_view = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_stop = nullptr;
    UiTaskRunner m_runner{this};
};
