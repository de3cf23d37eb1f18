#include "import_dialog.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <algorithm>

#include "commands/device_table.h"
#include "site_steps.h"

ImportDialog::ImportDialog(QWidget* parent, std::string sheetPath, SiteScan scan)
    : SiteRunDialog(parent, QStringLiteral("Import"), std::move(scan)), m_path(std::move(sheetPath)) {
    m_network = new QCheckBox(
        QStringLiteral("Network: also the ip, mask, gateway and dhcp columns (an address change reboots)"), this);
    m_partial = new QCheckBox(QStringLiteral("Partial: send the good rows even when some rows are bad"), this);
    optionRow()->addWidget(m_network);
    optionRow()->addWidget(m_partial);
    connect(m_network, &QCheckBox::toggled, this, [this] { compare(); });
    connect(m_partial, &QCheckBox::toggled, this, [this] { compare(); });
}

std::function<std::string()> ImportDialog::fileCheck() {
    return [path = m_path] {
        Sheet sheet;
        std::string error;
        return ReadSheetFile(path, false, sheet, error) ? std::string() : error;
    };
}

std::function<SitePlan(const std::stop_token&)> ImportDialog::planner() {
    return [path = m_path, network = m_network->isChecked(),
            partial = m_partial->isChecked()](const std::stop_token& stop) {
        SitePlan plan;
        Sheet sheet;
        if (!ReadSheetFile(path, network, sheet, plan.error)) return plan;
        const SheetImport planned = PlanSheetImport(sheet, CopyDeviceTable(true), CopyDeviceTable(false), stop);
        std::vector<std::pair<size_t, SiteStep>> steps;
        for (const SheetProblem& p : planned.problems)
            steps.push_back(
                {p.line, {"line " + std::to_string(p.line) + (p.mac.empty() ? "" : " " + p.mac), p.text, {}}});
        for (const SheetRowPlan& row : planned.rows)
            steps.push_back({row.line,
                             {"line " + std::to_string(row.line) + ": " + std::string(KindName(row.plan.kind)) + " " +
                                  row.plan.mac + " " + Ipv4Text(row.plan.ip.data()),
                              {},
                              row.plan}});
        std::stable_sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [line, step] : steps) plan.steps.push_back(std::move(step));
        if (planned.held(partial))
            plan.held =
                std::to_string(planned.problems.size()) + " rows cannot be used (\"Partial\" sends the others).";
        return plan;
    };
}
