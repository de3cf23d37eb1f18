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
    : ModalDialog(parent), dotLimit_(dotLimit) {
    caption_ = caption;
    setWindowTitle(caption);
    auto* grid = new QGridLayout(this);
    int line = 0;
    rows_.reserve(rows.size());
    for (ImageRow& spec : rows) {
        Row& row = rows_.emplace_back();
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
    for (Row& row : rows_) {
        Row* target = &row;
        connect(FindControl<QPushButton>(this, row.spec.chooseId), &QPushButton::clicked, this,
                [this, target] { chooseFile(*target); });
        connect(row.upgrade, &QPushButton::clicked, this, [this, target] { startUpload(*target); });
    }
    bar_ = new QProgressBar(this);
    SetControlId(bar_, barId);
    bar_->setTextVisible(false);
    bar_->setRange(0, 1);
    bar_->setValue(0);
    status_ = new QLabel(this);
    SetControlId(status_, statusId);
    status_->setMinimumWidth(status_->fontMetrics().horizontalAdvance(UpgradingText(dotLimit) + u'.'));
    grid->addWidget(bar_, line++, 0, 1, 3);
    grid->addWidget(status_, line, 0, 1, 3);
    grid->setColumnStretch(0, 1);
}

UpgradeDialogBase::~UpgradeDialogBase() { joinThreads(); }

void UpgradeDialogBase::joinThreads() {
    // reject() keeps the dialog open while an upload runs; this covers an owner deleting it anyway.
    worker_.wait();
    monitor_.stop();
}

void UpgradeDialogBase::setTargetAddress(const uint8_t address[4]) {
    std::copy_n(address, 4, target_.begin());
    targetLabel_ = DeviceAddressText(address);
    setWindowTitle(caption_ + QStringLiteral(" - ") + targetLabel_);
}

void UpgradeDialogBase::setTargetDevice(const DeviceInfo& device) {
    setTargetAddress(device.ipAddress);
    targetLabel_ = DeviceLabel(device);
    targetMac_ = MacText(device.macAddress);
}

void UpgradeDialogBase::setKnownVersions(std::string firmware, std::string encoderFirmware) {
    knownVersion_ = std::move(firmware);
    knownEncoderVersion_ = std::move(encoderFirmware);
    setWindowTitle(caption_ + QStringLiteral(" - ") + targetLabel_);
}

void UpgradeDialogBase::chooseFile(Row& row) {
    const QString path = SystemDialogs::openFileName(nullptr, QString(), QString(), row.spec.filter);
    if (path.isEmpty()) return;
    row.path = path;
    row.edit->setText(row.path);
    updateButtons();
}

void UpgradeDialogBase::updateButtons() {
    for (Row& row : rows_) row.upgrade->setEnabled(!uploading_ && !row.path.isEmpty());
}

void UpgradeDialogBase::startUpload(const Row& row) {
    if (uploading_ || row.path.isEmpty()) return;
    uploading_ = true;
    updateButtons();
    progress_.position = 0;
    progress_.state = kUpgradeStateSending;
    worker_.start(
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
    upload(imageKind, reinterpret_cast<const uint8_t*>(image.constData()), size, &progress_);
    const int32_t state = progress_.state.load();
    recordUpgrade(imageKind, path, state);
    return [this, state] { finishUpload(state, QString()); };
}

void UpgradeDialogBase::recordUpgrade(uint8_t imageKind, const QString& path, int32_t state) const {
    if (targetMac_.empty()) return;
    const char* image = imageKind == kImageKindRx ? "rx" : imageKind == kImageKindEncoder ? "encoder" : "tx";
    const std::string& oldVersion = imageKind == kImageKindEncoder ? knownEncoderVersion_ : knownVersion_;
    const bool done = state == kUpgradeStateDone;
    std::string why;
    if (!done) {
        const std::optional<UpgradeResult> result = UpgradeResultFor(state);
        why = result ? result->text : "device status " + std::to_string(state);
    }
    RecordInWindow([event = UpgradeEvent(targetMac_, done, oldVersion, UpgradeWhat(image, path.toStdString()), why,
                                         Origin::Window)](FleetRecorder& recorder) { recorder.recordEvents({event}); });
}

void UpgradeDialogBase::beginMonitor(int32_t imageSize) {
    if (!uploading_) return;
    bar_->setRange(0, std::max(imageSize, 1));
    bar_->setValue(0);
    monitor_.start([this](UiTask& task) -> UiTaskRunner::Apply {
        runMonitor(task);
        return {};
    });
}

void UpgradeDialogBase::runMonitor(const UiTask& task) {
    int dots = 0;
    do {
        const int32_t position = progress_.position;
        const int32_t state = progress_.state;
        QString text;  // null: leave the line as it is
        if (state == kUpgradeStateSending) {
            text = QString::asprintf("Uploading - (%d Byte)", position);
        } else if (state == kUpgradeStateWriting) {
            text = UpgradingText(dots);
            dots = NextDotCount(dots, dotLimit_);
        }
        task.post([this, position, text] {
            bar_->setValue(std::clamp(position, bar_->minimum(), bar_->maximum()));
            if (!text.isNull()) setStatus(text);
        });
    } while (task.pause(kMonitorPause));
}

void UpgradeDialogBase::finishUpload(std::optional<int32_t> state, const QString& fileError) {
    monitor_.stop();  // its passes still queued are dropped
    uploading_ = false;
    const QString caption = QString::fromLatin1(kResultCaption);
    if (!state) {
        SystemDialogs::showMessage(nullptr, caption,
                                   QStringLiteral("The firmware file cannot be read!\n%1").arg(fileError),
                                   QMessageBox::Critical);
    } else if (const std::optional<UpgradeResult> result = UpgradeResultFor(*state)) {
        SystemDialogs::showMessage(
            nullptr, caption,
            QString::fromLatin1(result->text) + QLatin1Char('\n') + UpgradeReasonFor(*state, targetLabel_),
            result->success ? QMessageBox::Information : QMessageBox::Critical);
    } else {
        SystemDialogs::showMessage(nullptr, caption,
                                   QStringLiteral("Firmware Upgrade Ended With Unknown State %1!\n").arg(*state) +
                                       targetLabel_ + QStringLiteral(" reported a state this program does not know."),
                                   QMessageBox::Critical);
    }
    bar_->setValue(0);
    setStatus(QString());
    updateButtons();
    Q_EMIT uploadFinished(state.value_or(-1));
    if (closeWhenDone_) done(kIdCancel);
}

void UpgradeDialogBase::setStatus(const QString& text) {
    if (status_->text() == text) return;
    status_->setText(text);
    Q_EMIT statusTextChanged(text);
}

void UpgradeDialogBase::reject() {
    if (!uploading_) {
        ModalDialog::reject();
        return;
    }
    if (closeWhenDone_) return;
    if (ShowOkCancel(QStringLiteral("warning"),
                     QStringLiteral("A firmware upload is running.\nClose this window when it has ended?")) == kIdOk)
        closeWhenDone_ = true;
}
