// "Import": names, group ids and device ids (and with "Network" the IP settings) from a
// spreadsheet, by MAC. Bad rows are shown with their line and are never sent; while one is there
// nothing is sent unless "Partial".
#pragma once
#include <string>

#include "site_run_dialog.h"

class QCheckBox;

class ImportDialog : public SiteRunDialog {
    Q_OBJECT
public:
    ImportDialog(QWidget* parent, std::string sheetPath, SiteScan scan);

    QCheckBox* network() const { return m_network; }
    QCheckBox* partial() const { return m_partial; }

protected:
    std::function<std::string()> fileCheck() override;
    std::function<SitePlan(const std::stop_token&)> planner() override;
    QString verb() const override { return QStringLiteral("Import"); }

private:
    std::string m_path;
    QCheckBox* m_network = nullptr;
    QCheckBox* m_partial = nullptr;
};
