#include "export_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

#include "fleet_recorder.h"
#include "site_steps.h"
#include "store_file.h"

ExportDialog::ExportDialog(QWidget* parent, std::string sheetPath, std::shared_ptr<FleetRecorder> inventory)
    : QDialog(parent), m_path(std::move(sheetPath)), m_inventory(std::move(inventory)) {
    setWindowTitle(QStringLiteral("Export"));
    auto* layout = new QVBoxLayout(this);
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    layout->addWidget(m_status);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(480, 120);
}

ExportDialog::~ExportDialog() { m_runner.stop(); }

QString ExportDialog::statusText() const { return m_status->text(); }

void ExportDialog::start() {
    m_status->setText(QStringLiteral("Writing %1…").arg(QString::fromStdString(m_path)));
    m_runner.start([this, path = m_path, inventory = m_inventory](UiTask&) -> UiTaskRunner::Apply {
        std::vector<SheetEntry> entries;
        DeviceFilter filter;
        filter.online = true;
        const std::string problem = inventory ? inventory->access([&](Inventory& opened) {
            for (const DeviceRecord& d : opened.devices(filter)) entries.push_back(SheetEntryOf(d));
        })
                                              : std::string("no inventory");
        std::string error;
        QString summary;
        if (!problem.empty())
            summary = QStringLiteral("Not written: the inventory cannot be read: ") + QString::fromStdString(problem);
        else if (!WriteFileAtomically(path, SheetText(entries), error))
            summary = QStringLiteral("Not written: ") + QString::fromStdString(path + ": " + error);
        else
            summary = QStringLiteral("%1: %2 devices.").arg(QString::fromStdString(path)).arg(entries.size());
        return [this, summary] {
            m_status->setText(summary);
            Q_EMIT runFinished(summary);
        };
    });
}
