// "Restore": puts the devices and the modes back as a backup file has them. A file of another
// format or version is refused before anything is scanned or sent.
#pragma once
#include <string>

#include "site_run_dialog.h"

class QCheckBox;

class RestoreDialog : public SiteRunDialog {
    Q_OBJECT
public:
    RestoreDialog(QWidget* parent, std::string backupPath, std::string modeStorePath, SiteScan scan);

    QCheckBox* noNetwork() const { return m_noNetwork; }

protected:
    std::function<std::string()> fileCheck() override;
    std::function<SitePlan(const std::stop_token&)> planner() override;
    QString verb() const override { return QStringLiteral("Restore"); }

private:
    std::string m_path, m_storePath;
    QCheckBox* m_noNetwork = nullptr;
};
