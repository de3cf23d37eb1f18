// "Export": the devices the last scans saw, from the inventory, as a spreadsheet file (as
// `corvane export --csv` writes it), written atomically off the UI thread.
#pragma once
#include <QDialog>
#include <memory>
#include <string>

#include "ui_task_runner.h"

class FleetRecorder;
class QLabel;

class ExportDialog : public QDialog {
    Q_OBJECT
public:
    ExportDialog(QWidget* parent, std::string sheetPath, std::shared_ptr<FleetRecorder> inventory);
    ~ExportDialog() override;

    void start();
    QString statusText() const;

Q_SIGNALS:
    void runFinished(const QString& summary);

private:
    std::string m_path;
    std::shared_ptr<FleetRecorder> m_inventory;
    QLabel* m_status = nullptr;
    UiTaskRunner m_runner{this};
};
