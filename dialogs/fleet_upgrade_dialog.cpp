#include "fleet_upgrade_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "fleet_recorder.h"
#include "jobs/routing_update.h"
#include "message_box.h"
#include "window_recorder.h"
#include "window_wording.h"

namespace {

constexpr int kNameColumn = 0;
constexpr int kIpColumn = 1;
constexpr int kStateColumn = 2;
constexpr int kProgressColumn = 3;
// Larger images than the devices take are refused before anything is read into memory.
constexpr qint64 kMaxImageBytes = 64 * 1024 * 1024;

QString Dotted(const uint8_t* a) { return QStringLiteral("%1.%2.%3.%4").arg(a[0]).arg(a[1]).arg(a[2]).arg(a[3]); }

// Once the run has ended, on its worker: the devices that were sent their image.
void RecordFleetUpgrade(const std::vector<std::string>& macs, const std::string& what,
                        const FleetUpgradeSummary& summary) {
    std::vector<EventRecord> events;
    for (size_t i = 0; i < summary.devices.size() && i < macs.size(); ++i)
        if (auto event = FleetUpgradeEvent(macs[i], what, summary.devices[i], Origin::Window))
            events.push_back(std::move(*event));
    if (events.empty()) return;
    RecordInWindow(
        [events = std::move(events)](FleetRecorder& recorder) mutable { recorder.recordEvents(std::move(events)); });
}

}  // namespace

FleetUpgradeDialog::FleetUpgradeDialog(QWidget* parent, bool isTx, std::vector<DeviceInfo> devices)
    : QDialog(parent), m_isTx(isTx), m_devices(std::move(devices)) {
    setWindowTitle(QStringLiteral("Firmware Upgrade: %1 %2")
                       .arg(m_devices.size())
                       .arg(isTx ? QStringLiteral("transmitters") : QStringLiteral("receivers")));
    auto* layout = new QVBoxLayout(this);

    auto* fileRow = new QHBoxLayout;
    m_file = new QLineEdit(this);
    auto* browse = new QPushButton(QStringLiteral("Browse…"), this);
    m_kind = new QComboBox(this);
    if (isTx) {
        m_kind->addItem(QStringLiteral("tx"), static_cast<int>(UpgradeImage::Tx));
        m_kind->addItem(QStringLiteral("encoder"), static_cast<int>(UpgradeImage::Encoder));
    } else {
        m_kind->addItem(QStringLiteral("rx"), static_cast<int>(UpgradeImage::Rx));
    }
    fileRow->addWidget(new QLabel(QStringLiteral("Image"), this));
    fileRow->addWidget(m_file, 1);
    fileRow->addWidget(browse);
    fileRow->addWidget(m_kind);
    layout->addLayout(fileRow);

    auto* optionRow = new QHBoxLayout;
    m_restore = new QCheckBox(QStringLiteral("Restore settings the upgrade changed"), this);
    m_maxFailures = new QSpinBox(this);
    m_maxFailures->setRange(1, 100000);
    m_maxFailures->setValue(1);
    optionRow->addWidget(m_restore);
    optionRow->addStretch(1);
    optionRow->addWidget(new QLabel(QStringLiteral("Stop after failures"), this));
    optionRow->addWidget(m_maxFailures);
    layout->addLayout(optionRow);

    m_table = new QTableWidget(static_cast<int>(m_devices.size()), 4, this);
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("Name"), QStringLiteral("IP"), QStringLiteral("State"), QStringLiteral("Progress")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(kStateColumn, QHeaderView::Stretch);
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const DeviceInfo& d = m_devices[static_cast<size_t>(row)];
        m_table->setItem(row, kNameColumn,
                         new QTableWidgetItem(QString::fromStdString(NameFieldText(d.name, sizeof d.name))));
        m_table->setItem(row, kIpColumn, new QTableWidgetItem(Dotted(d.ipAddress)));
        m_table->setItem(row, kStateColumn, new QTableWidgetItem(QStringLiteral("waiting")));
        auto* bar = new QProgressBar(m_table);
        bar->setRange(0, 100);
        bar->setValue(0);
        m_table->setCellWidget(row, kProgressColumn, bar);
    }
    layout->addWidget(m_table, 1);

    m_summary = new QLabel(this);
    layout->addWidget(m_summary);
    auto* buttons = new QHBoxLayout;
    m_start = new QPushButton(QStringLiteral("Start"), this);
    m_stop = new QPushButton(QStringLiteral("Stop"), this);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    buttons->addStretch(1);
    buttons->addWidget(m_start);
    buttons->addWidget(m_stop);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    connect(browse, &QPushButton::clicked, this, [this] {
        const QString path = SystemDialogs::openFileName(this, QStringLiteral("Firmware image"), m_file->text(),
                                                         QStringLiteral("Firmware (*.pkg *.bin);;All files (*)"));
        if (!path.isEmpty()) m_file->setText(path);
    });
    connect(m_start, &QPushButton::clicked, this, &FleetUpgradeDialog::start);
    connect(m_stop, &QPushButton::clicked, this, &FleetUpgradeDialog::stop);
    connect(close, &QPushButton::clicked, this, &FleetUpgradeDialog::reject);
    resize(640, 360);
    updateButtons();
}

FleetUpgradeDialog::~FleetUpgradeDialog() {
    // Devices already writing are followed to their end before the dialog goes.
    m_runner.requestStop();
    m_runner.wait();
}

void FleetUpgradeDialog::openForDevices(QWidget* parent, bool isTx, const std::vector<DeviceInfo>& devices) {
    FleetUpgradeDialog dialog(parent, isTx, devices);
    dialog.exec();
}

void FleetUpgradeDialog::setImageFile(const QString& path) { m_file->setText(path); }

void FleetUpgradeDialog::setImageKind(UpgradeImage image) {
    const int index = m_kind->findData(static_cast<int>(image));
    if (index >= 0) m_kind->setCurrentIndex(index);
}

void FleetUpgradeDialog::setRestoreSettings(bool restore) { m_restore->setChecked(restore); }

QString FleetUpgradeDialog::stateText(int row) const { return m_table->item(row, kStateColumn)->text(); }

int FleetUpgradeDialog::progress(int row) const {
    return static_cast<QProgressBar*>(m_table->cellWidget(row, kProgressColumn))->value();
}

QString FleetUpgradeDialog::summaryText() const { return m_summary->text(); }

void FleetUpgradeDialog::updateButtons() {
    m_start->setEnabled(!m_running);
    m_stop->setEnabled(m_running);
    m_file->setEnabled(!m_running);
    m_kind->setEnabled(!m_running);
    m_restore->setEnabled(!m_running);
    m_maxFailures->setEnabled(!m_running);
}

void FleetUpgradeDialog::start() {
    if (m_running) return;
    const QString path = m_file->text().trimmed();
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        m_summary->setText(QStringLiteral("Cannot open the firmware file \"%1\".").arg(path));
        return;
    }
    if (file.size() <= 0 || file.size() > kMaxImageBytes) {
        m_summary->setText(file.size() <= 0 ? QStringLiteral("The firmware file is empty.")
                                            : QStringLiteral("The firmware file is larger than 64 MiB."));
        return;
    }
    const QByteArray bytes = file.readAll();
    if (bytes.size() != file.size()) {
        m_summary->setText(QStringLiteral("Cannot read the firmware file \"%1\".").arg(path));
        return;
    }
    auto image = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
    const auto kind = static_cast<UpgradeImage>(m_kind->currentData().toInt());
    std::vector<FleetUpgradeTarget> targets;
    std::vector<std::string> macs;
    for (const DeviceInfo& d : m_devices) {
        macs.push_back(MacText(d.macAddress));
        FleetUpgradeTarget t;
        std::copy(d.ipAddress, d.ipAddress + 4, t.address.begin());
        t.kind = m_isTx ? DirectFamily::Tx : DirectFamily::Rx;
        t.label = NameFieldText(d.name, sizeof d.name) + " " + Dotted(d.ipAddress).toStdString();
        targets.push_back(std::move(t));
    }
    FleetUpgradeOptions options = m_baseOptions;
    options.restoreSettings = m_restore->isChecked();
    options.maxFailures = m_maxFailures->value();

    for (int row = 0; row < m_table->rowCount(); ++row) {
        m_table->item(row, kStateColumn)->setText(QStringLiteral("waiting"));
        static_cast<QProgressBar*>(m_table->cellWidget(row, kProgressColumn))->setValue(0);
    }
    m_summary->setText(QStringLiteral("Upgrading…"));
    m_running = true;
    updateButtons();
    const std::string what = UpgradeWhat(UpgradeImageText(kind), path.toStdString());
    m_runner.start(
        [this, image, kind, targets = std::move(targets), macs = std::move(macs), what, options](UiTask& task) mutable {
            options.stop = task.stopToken();
            options.changed = [&task, this](size_t row, const FleetUpgradeDevice& d) {
                task.post([this, row, d] { applyChange(row, d); });
            };
            const FleetUpgradeSummary summary = RunFleetUpgrade(kind, *image, targets, options);
            RecordFleetUpgrade(macs, what, summary);
            return UiTaskRunner::Apply([this, summary] { finish(summary); });
        });
}

void FleetUpgradeDialog::stop() {
    if (!m_running) return;
    m_runner.requestStop();
    m_summary->setText(QStringLiteral("Stopping: no further uploads; waiting for the devices that are writing…"));
    m_stop->setEnabled(false);
}

void FleetUpgradeDialog::reject() {
    if (!m_running) {
        QDialog::reject();
        return;
    }
    m_closeWhenDone = true;
    stop();
}

void FleetUpgradeDialog::applyChange(size_t row, const FleetUpgradeDevice& d) {
    const int r = static_cast<int>(row);
    m_table->item(r, kStateColumn)->setText(QString::fromStdString(FleetUpgradeStateText(d)));
    QString tip;
    for (const SettingDifference& c : d.changed)
        tip += QString::fromStdString(c.field + ": " + c.before + " -> " + c.after) + QLatin1Char('\n');
    m_table->item(r, kStateColumn)->setToolTip(tip.trimmed());
    // How far the upload got: a device that refused a chunk keeps the share it took.
    auto* bar = static_cast<QProgressBar*>(m_table->cellWidget(r, kProgressColumn));
    bar->setValue(std::clamp(d.percent, 0, 100));
}

void FleetUpgradeDialog::finish(const FleetUpgradeSummary& summary) {
    m_running = false;
    const QString text = summary.refused.empty() ? QString::fromStdString(summary.text())
                                                 : Sentence(QString::fromStdString(summary.refused));
    for (size_t row = 0; row < summary.devices.size() && summary.refused.empty(); ++row)
        applyChange(row, summary.devices[row]);
    m_summary->setText(text);
    updateButtons();
    Q_EMIT runFinished(text);
    if (m_closeWhenDone) QDialog::reject();
}
