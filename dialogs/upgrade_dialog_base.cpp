#include "upgrade_dialog_base.h"

#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <array>
#include <limits>

#include "control_id.h"
#include "device_text.h"
#include "fleet_recorder.h"
#include "jobs/routing_update.h"
#include "message_box.h"
#include "message_dialogs.h"
#include "window_recorder.h"

using namespace std::chrono_literals;

namespace {
constexpr auto kMonitorPause = 500ms;
constexpr const char* kResultCaption = "Upgrade Result";
}  // namespace

std::optional<UpgradeResult> UpgradeResultFor(int32_t state) {
    static constexpr std::array<std::pair<int32_t, UpgradeResult>, 10> kResults{{
        {kUpgradeStateDone, {"Firmware Upgrade Is Success!", true}},
        {kUpgradeStateFailed, {"Firmware Upgrade Is Failed!", false}},
        {kUpgradeStateUploadFailed, {"Firmware Upload Is Failed!", false}},
        {kUpgradeStateNoResponse, {"No Response From Target System!", false}},
        {kUpgradeRefusedType, {"Invalid Firmware Type!", false}},
        {kUpgradeRefusedSize, {"Invalid Firmware Size!", false}},
        {kUpgradeRefusedPosition, {"Wrong Upload Position!", false}},
        {kUpgradeRefusedWriteSize, {"Invalid Write Size!", false}},
        {kUpgradeRefusedMemory, {"Target Device Memory Allocation Is Failed!", false}},
        {kUpgradeStateRefused, {"Firmware Refused By The Target System!", false}},
    }};
    for (const auto& [code, result] : kResults) {
        if (code == state) return result;
    }
    return std::nullopt;
}

// The second line of a result: what the state means for the device, in plain words.
QString UpgradeReasonFor(int32_t state, const QString& device) {
    switch (state) {
        case kUpgradeStateDone: return device + QStringLiteral(" reported the new firmware written.");
        case kUpgradeStateFailed:
            return device + QStringLiteral(
                                " received the file but reported that writing it failed; check that the "
                                "file is meant for this device and try again.");
        case kUpgradeStateUploadFailed:
            return QStringLiteral("The file could not be sent to ") + device +
                   QStringLiteral(": the device stopped answering or refused part of it.");
        case kUpgradeStateNoResponse: return device + QStringLiteral(" did not answer.");
        default: return device + QStringLiteral(" refused the file.");
    }
}

QString UpgradingText(int dots) { return QStringLiteral("Upgrading") + QString(std::max(dots, 0), u'.'); }

int NextDotCount(int dots, int limit) { return dots >= limit ? 0 : dots + 1; }

UpgradeDialogBase::UpgradeDialogBase(const QString& caption, std::vector<ImageRow> rows, int barId, int statusId,
                                     int dotLimit, QWidget* parent)
    : ModalDialog(parent), m_dotLimit(dotLimit) {
    m_caption = caption;
    setWindowTitle(caption);
    auto* grid = new QGridLayout(this);
    int line = 0;
    m_rows.reserve(rows.size());
    for (ImageRow& spec : rows) {
        Row& row = m_rows.emplace_back();
        row.spec = std::move(spec);
        row.edit = new QLineEdit(this);
        SetControlId(row.edit, row.spec.editId);
        row.edit->setMinimumWidth(280);
        row.edit->setReadOnly(true);  // only the chooser sets what is uploaded, so the path shown is the one sent
        auto* choose = new QPushButton(QStringLiteral("..."), this);
        SetControlId(choose, row.spec.chooseId);
        choose->setAutoDefault(false);
        choose->setFixedWidth(choose->fontMetrics().horizontalAdvance(QStringLiteral("....")) + 24);
        row.upgrade = new QPushButton(row.spec.upgradeText, this);
        SetControlId(row.upgrade, row.spec.upgradeId);
        row.upgrade->setAutoDefault(false);
        row.upgrade->setEnabled(false);
        row.upgrade->setMinimumWidth(row.upgrade->fontMetrics().horizontalAdvance(row.spec.upgradeText) + 32);
        grid->addWidget(row.edit, line, 0);
        grid->addWidget(choose, line, 1);
        grid->addWidget(row.upgrade, line, 2);
        ++line;
    }
    for (Row& row : m_rows) {
        Row* target = &row;
        connect(FindControl<QPushButton>(this, row.spec.chooseId), &QPushButton::clicked, this,
                [this, target] { chooseFile(*target); });
        connect(row.upgrade, &QPushButton::clicked, this, [this, target] { startUpload(*target); });
    }
    m_bar = new QProgressBar(this);
    SetControlId(m_bar, barId);
    m_bar->setTextVisible(false);
    m_bar->setRange(0, 1);
    m_bar->setValue(0);
    m_status = new QLabel(this);
    SetControlId(m_status, statusId);
    m_status->setMinimumWidth(m_status->fontMetrics().horizontalAdvance(UpgradingText(dotLimit) + u'.'));
    grid->addWidget(m_bar, line++, 0, 1, 3);
    grid->addWidget(m_status, line, 0, 1, 3);
    grid->setColumnStretch(0, 1);
}

UpgradeDialogBase::~UpgradeDialogBase() { joinThreads(); }

void UpgradeDialogBase::joinThreads() {
    // reject() keeps the dialog open while an upload runs; this covers an owner deleting it anyway.
    m_worker.wait();
    m_monitor.stop();
}

void UpgradeDialogBase::setTargetAddress(const uint8_t address[4]) {
    std::copy_n(address, 4, m_target.begin());
    m_targetLabel = DeviceAddressText(address);
    setWindowTitle(m_caption + QStringLiteral(" - ") + m_targetLabel);
}

void UpgradeDialogBase::setTargetDevice(const DeviceInfo& device) {
    setTargetAddress(device.ipAddress);
    m_targetLabel = DeviceLabel(device);
    m_targetMac = MacText(device.macAddress);
}

void UpgradeDialogBase::setKnownVersions(std::string firmware, std::string encoderFirmware) {
    m_knownVersion = std::move(firmware);
    m_knownEncoderVersion = std::move(encoderFirmware);
    setWindowTitle(m_caption + QStringLiteral(" - ") + m_targetLabel);
}

void UpgradeDialogBase::chooseFile(Row& row) {
    const QString path = SystemDialogs::openFileName(nullptr, QString(), QString(), row.spec.filter);
    if (path.isEmpty()) return;
    row.path = path;
    row.edit->setText(row.path);
    updateButtons();
}

void UpgradeDialogBase::updateButtons() {
    for (Row& row : m_rows) row.upgrade->setEnabled(!m_uploading && !row.path.isEmpty());
}

void UpgradeDialogBase::startUpload(const Row& row) {
    if (m_uploading || row.path.isEmpty()) return;
    m_uploading = true;
    updateButtons();
    m_progress.position = 0;
    m_progress.state = kUpgradeStateSending;
    m_worker.start(
        [this, path = row.path, kind = row.spec.imageKind](UiTask& task) { return runWorker(task, path, kind); });
}

UiTaskRunner::Apply UpgradeDialogBase::runWorker(const UiTask& task, const QString& path, uint8_t imageKind) {
    QFile file(path);
    QByteArray image;
    bool readable = file.open(QIODevice::ReadOnly) && file.size() <= std::numeric_limits<int>::max();
    if (readable) {
        try {
            image = file.readAll();
        } catch (const std::bad_alloc&) {
            readable = false;
        }
        readable = readable && image.size() == file.size();
    }
    if (!readable) return [this, reason = file.errorString()] { finishUpload(std::nullopt, reason); };
    file.close();
    const int size = static_cast<int>(image.size());
    task.post([this, size] { beginMonitor(size); });
    upload(imageKind, reinterpret_cast<const uint8_t*>(image.constData()), size, &m_progress);
    const int32_t state = m_progress.state.load();
    recordUpgrade(imageKind, path, state);
    return [this, state] { finishUpload(state, QString()); };
}

void UpgradeDialogBase::recordUpgrade(uint8_t imageKind, const QString& path, int32_t state) const {
    if (m_targetMac.empty()) return;
    const char* image = imageKind == kImageKindRx ? "rx" : imageKind == kImageKindEncoder ? "encoder" : "tx";
    const std::string& oldVersion = imageKind == kImageKindEncoder ? m_knownEncoderVersion : m_knownVersion;
    const bool done = state == kUpgradeStateDone;
    std::string why;
    if (!done) {
        const std::optional<UpgradeResult> result = UpgradeResultFor(state);
        why = result ? result->text : "device status " + std::to_string(state);
    }
    RecordInWindow([event = UpgradeEvent(m_targetMac, done, oldVersion, UpgradeWhat(image, path.toStdString()), why,
                                         Origin::Window)](FleetRecorder& recorder) { recorder.recordEvents({event}); });
}

void UpgradeDialogBase::beginMonitor(int32_t imageSize) {
    if (!m_uploading) return;
    m_bar->setRange(0, std::max(imageSize, 1));
    m_bar->setValue(0);
    m_monitor.start([this](UiTask& task) -> UiTaskRunner::Apply {
        runMonitor(task);
        return {};
    });
}

void UpgradeDialogBase::runMonitor(const UiTask& task) {
    int dots = 0;
    do {
        const int32_t position = m_progress.position;
        const int32_t state = m_progress.state;
        QString text;  // null: leave the line as it is
        if (state == kUpgradeStateSending) {
            text = QString::asprintf("Uploading - (%d Byte)", position);
        } else if (state == kUpgradeStateWriting) {
            text = UpgradingText(dots);
            dots = NextDotCount(dots, m_dotLimit);
        }
        task.post([this, position, text] {
            m_bar->setValue(std::clamp(position, m_bar->minimum(), m_bar->maximum()));
            if (!text.isNull()) setStatus(text);
        });
    } while (task.pause(kMonitorPause));
}

void UpgradeDialogBase::finishUpload(std::optional<int32_t> state, const QString& fileError) {
    m_monitor.stop();  // its passes still queued are dropped
    m_uploading = false;
    const QString caption = QString::fromLatin1(kResultCaption);
    if (!state) {
        SystemDialogs::showMessage(nullptr, caption,
                                   QStringLiteral("The firmware file cannot be read!\n%1").arg(fileError),
                                   QMessageBox::Critical);
    } else if (const std::optional<UpgradeResult> result = UpgradeResultFor(*state)) {
        SystemDialogs::showMessage(
            nullptr, caption,
            QString::fromLatin1(result->text) + QLatin1Char('\n') + UpgradeReasonFor(*state, m_targetLabel),
            result->success ? QMessageBox::Information : QMessageBox::Critical);
    } else {
        SystemDialogs::showMessage(nullptr, caption,
                                   QStringLiteral("Firmware Upgrade Ended With Unknown State %1!\n").arg(*state) +
                                       m_targetLabel + QStringLiteral(" reported a state this program does not know."),
                                   QMessageBox::Critical);
    }
    m_bar->setValue(0);
    setStatus(QString());
    updateButtons();
    Q_EMIT uploadFinished(state.value_or(-1));
    if (m_closeWhenDone) done(kIdCancel);
}

void UpgradeDialogBase::setStatus(const QString& text) {
    if (m_status->text() == text) return;
    m_status->setText(text);
    Q_EMIT statusTextChanged(text);
}

void UpgradeDialogBase::reject() {
    if (!m_uploading) {
        ModalDialog::reject();
        return;
    }
    if (m_closeWhenDone) return;
    if (ShowOkCancel(QStringLiteral("warning"),
                     QStringLiteral("A firmware upload is running.\nClose this window when it has ended?")) == kIdOk)
        m_closeWhenDone = true;
}
