// What the setup pages' buttons do with a device: read it, Update it, reboot, factory reset and
// upgrade it, and how they tell the user what did not work.
#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "base/services.h"
#include "commands/device_table.h"
#include "device_text.h"
#include "fleet_recorder.h"
#include "ip_address_ctrl.h"
#include "jobs/address_change.h"
#include "jobs/address_check.h"
#include "jobs/device_restart.h"
#include "jobs/group_check.h"
#include "jobs/ip_rules.h"
#include "jobs/routing_update.h"
#include "message_dialogs.h"
#include "protocol/text_escape.h"
#include "protocol/text_fields.h"
#include "setup_layout.h"
#include "setup_page_base.h"
#include "setup_values.h"
#include "window_recorder.h"
#include "window_wording.h"

namespace {

// The captions the user sees for the record's fields.
QString FieldCaption(const std::string& field) { return QString::fromStdString(SettingFieldLabel(field)); }

QString Captions(const std::vector<std::string>& fields) {
    QStringList captions;
    for (const std::string& field : fields) captions.append(FieldCaption(field));
    return captions.join(QStringLiteral(", "));
}

}  // namespace

void SetupPageBase::onSelection(int selIndex) {
    if (m_isTx) IptvLog("OnCbnSelendokComboTxDeviceList  selIndex:%d, deviceIndex:%d \n", selIndex, m_deviceIndex);
    if (selIndex == m_deviceIndex || m_busy || selIndex < 0 || selIndex >= static_cast<int>(m_entries.size())) return;
    const DeviceInfo& entry = m_entries[static_cast<size_t>(selIndex)];
    Job read = readJob(entry);
    showStatus(QStringLiteral("Reading the settings of ") + DeviceLabel(entry) + QStringLiteral("..."));
    runTask(
        [this, read, selIndex](UiTask& task) -> UiApply {
            UiApply show = read(task.stopToken());
            if (!show) return {};
            return [this, show, selIndex] {
                m_lastReadOk = false;
                show();
                if (!m_lastReadOk) return;
                m_deviceIndex = selIndex;
                showStatus({});
            };
        },
        true, true);
}

void SetupPageBase::onUpdate() {
    DeviceInfo* entry = selectedEntry();
    if (!entry || m_busy || m_deviceIndex < 0) return;
    markField(nullptr);
    showStatus({});
    Job job = updateJob(*entry, m_combo->currentIndex());
    if (!job) return;  // refused: the reason is shown
    showStatus(QStringLiteral("Updating ") + DeviceLabel(*entry) + QStringLiteral("..."));
    // The status thread keeps polling; DataIo puts its commands between Update's.
    runTask([job = std::move(job)](UiTask& task) { return job(task.stopToken()); }, false, false);
}

SetupPageBase::Job SetupPageBase::refuse(QWidget* field, const QString& reason) {
    markField(field);
    showStatus(reason + QStringLiteral("\nNothing was sent."));
    return {};
}

bool SetupPageBase::collectIpSetup(const IpSetupControls& controls, const std::array<uint8_t, 12>& have,
                                   std::array<uint8_t, 12>& ipSetup, int& dhcpMode) {
    dhcpMode = controls.dhcp->isChecked() ? 1 : 0;
    const std::array<std::pair<IpAddressCtrl*, IpField>, 3> fields{{{controls.address, IpField::Address},
                                                                    {controls.netmask, IpField::Mask},
                                                                    {controls.gateway, IpField::Gateway}}};
    std::array<Ipv4Octets, 3> values{};
    for (size_t i = 0; i < fields.size(); ++i) {
        QString problem;
        if (!fields[i].first->checkedAddress(values[i].data(), &problem)) {
            refuse(fields[i].first,
                   QString::fromStdString(FieldName(fields[i].second)) + QStringLiteral(": ") + problem);
            return false;
        }
        std::copy(values[i].begin(), values[i].end(), ipSetup.begin() + static_cast<long>(4 * i));
    }
    const DeviceInfo* self = selectedEntry();
    const std::array<uint8_t, 6> noMac{};
    const auto problem = CheckAddressBlockChange(
        have, ipSetup, self ? self->macAddress : noMac.data(),
        KnownAddressesInTables([](const DeviceInfo& device) { return DeviceLabel(device).toStdString(); }));
    if (!problem) return true;
    refuse(fields[static_cast<size_t>(problem->field)].first,
           QString::fromStdString(FieldName(problem->field) + ": " + problem->message));
    return false;
}

bool SetupPageBase::collectName(QWidget* field, const QString& text, std::array<uint8_t, 32>& name) {
    const std::string utf8 = text.toStdString();
    std::string problem;
    if (!ParseDeviceName(utf8, &problem)) {
        refuse(field, QStringLiteral("Device Name: ") + QString::fromStdString(problem));
        return false;
    }
    name = NameField(utf8);
    return true;
}

bool SetupPageBase::collectTransmitterGroup(QWidget* field, uint16_t have, uint16_t wanted) {
    const DeviceInfo* self = selectedEntry();
    if (!self || wanted == have) return true;
    GroupIdChange change;
    std::copy_n(self->macAddress, change.mac.size(), change.mac.begin());
    change.groupId = wanted;
    // The scan page's picker rules the same: the window has no way to force a shared group.
    const auto problem = CheckGroupIdChange(
        change, KnownTransmittersInTables([](const DeviceInfo& device) { return DeviceLabel(device).toStdString(); }),
        GroupSharing::Refused);
    if (!problem) return true;
    refuse(field, QString::fromStdString(*problem));
    return false;
}

bool SetupPageBase::collectUint16(QWidget* field, const QString& caption, const QString& text, uint16_t& value) {
    const std::optional<long> number = ParseDecimal(text.toStdString(), 0, 65535);
    if (!number) {
        refuse(field, caption + QStringLiteral(": ") + (text.isEmpty() ? QStringLiteral("empty") : text) +
                          QStringLiteral(" is not a number from 0 to 65535"));
        return false;
    }
    value = static_cast<uint16_t>(*number);
    return true;
}

void SetupPageBase::readFailed(const DeviceInfo& entry, const std::vector<std::string>& failed, size_t readCount) {
    clearSettingsDisplay();
    m_nameLabel->setText(DashText());
    m_addressLabel->setText(DeviceAddressText(entry.ipAddress));
    m_deviceIndex = -1;
    m_linkUp = false;
    updateButtons();
    if (failed.size() >= readCount)
        showStatus(Sentence(NoAnswerText(entry.ipAddress)) + QStringLiteral(": its settings could not be read."));
    else
        showStatus(QStringLiteral("The device at ") + DeviceAddressText(entry.ipAddress) +
                   QStringLiteral(" did not give these settings: ") + Captions(failed) +
                   QStringLiteral(". Nothing is shown, so nothing wrong can be sent; select it again to retry."));
}

void SetupPageBase::writeFailed(const DeviceInfo& entry, const std::string& field,
                                const std::vector<std::string>& unread) {
    QString text = FieldCaption(field) + QStringLiteral(" was not changed: ") + DeviceLabel(entry) +
                   QStringLiteral(" refused it or did not answer; the settings after it were not sent.");
    if (unread.empty())
        text += QStringLiteral("\nThe page shows what the device reports now.");
    else
        text += QLatin1Char('\n') + m_statusLine->text();
    markField(unread.empty() ? controlOfField(field) : nullptr);
    showStatus(text);
}

void SetupPageBase::onReboot() {
    DeviceInfo* entry = selectedEntry();
    if (!entry || m_busy) return;
    runTask(
        [this, chosen = *entry](UiTask& task) {
            return restartJob(task, RestartKind::Reboot, chosen, m_rebootButton, QStringLiteral("Reboot"),
                              [this](std::stop_token) -> UiApply {
                                  return [this] {
                                      if (DeviceInfo* rebooted = selectedEntry()) afterReboot(*rebooted);
                                  };
                              });
        },
        true, true);
}

void SetupPageBase::onFactoryReset() {
    DeviceInfo* entry = selectedEntry();
    if (!entry || m_busy) return;
    if (ShowOkCancel(windowTitle() + QStringLiteral(" - ") + DeviceLabel(*entry),
                     QStringLiteral("are you sure Factory Reset\n") + DeviceLabel(*entry) +
                         QStringLiteral(" loses every setting made on it and restarts.")) != 1)
        return;
    entry = selectedEntry();
    if (!entry || m_busy) return;
    // The settings shown afterwards are the factory ones, read once the link is back.
    runTask(
        [this, chosen = *entry, read = readJob(*entry)](UiTask& task) {
            return restartJob(task, RestartKind::FactoryReset, chosen, m_resetButton, QStringLiteral("Factory Reset"),
                              read);
        },
        true, true);
}

SetupPageBase::UiApply SetupPageBase::restartJob(UiTask& task, RestartKind kind, const DeviceInfo& entry,
                                                 QPushButton* button, const QString& caption, const Job& after) {
    RestartOptions options;
    options.countdownFrom = 10;
    options.countdownStep = [&](int n) {
        task.post([button, text = caption + QStringLiteral("(%1)").arg(n)] { button->setText(text); });
    };
    options.countdownEnded = [&] { task.post([button, caption] { button->setText(caption); }); };
    options.waitForLink = kind == RestartKind::FactoryReset;
    options.pause = [&task](std::chrono::milliseconds pause, const std::stop_token&) { return task.pause(pause); };
    const RestartReport report =
        RunRestart(m_isTx ? DirectFamily::Tx : DirectFamily::Rx, kind, entry.ipAddress, options, task.stopToken());
    // Taken is taken, whether or not the page waited for the device to come back.
    if (report.accepted)
        RecordInWindow([mac = MacText(entry.macAddress),
                        event = kind == RestartKind::Reboot ? EventKind::Rebooted : EventKind::FactoryReset](
                           FleetRecorder& recorder) { recorder.recordEvent(mac, event, {}, {}); });
    if (report.stopped) return {};
    const UiApply then = after(task.stopToken());
    return [this, then, kind, caption, accepted = report.accepted, label = DeviceLabel(entry)] {
        // A factory reset undoes whatever an earlier Update was refused: that mark is history.
        if (kind == RestartKind::FactoryReset && accepted) {
            markField(nullptr);
            showStatus({});
        }
        m_lastReadOk = false;
        if (then) then();
        if (!accepted)
            showStatus(caption + QStringLiteral(": ") + label +
                       (kind == RestartKind::FactoryReset ? QStringLiteral(" did not answer; nothing was reset.")
                                                          : QStringLiteral(" did not answer; it was not restarted.")));
        else if (kind == RestartKind::FactoryReset && m_lastReadOk)
            showStatus(label + QStringLiteral(" took the factory reset; the page shows its factory settings."));
    };
}

void SetupPageBase::onFirmwareUpgrade() {
    DeviceInfo* entry = selectedEntry();
    if (!entry || m_busy) return;
    // The task only waits for the status thread to end; the dialog runs on the UI thread.
    runTask([this, chosen = *entry](UiTask&) -> UiApply { return [this, chosen] { runUpgradeDialog(chosen); }; }, true,
            true);
}

void SetupPageBase::RecordSettingsRead(const DeviceInfo& entry, const DeviceSettingsRecord& read) {
    RecordInWindow(
        [mac = MacText(entry.macAddress), read](FleetRecorder& recorder) { recorder.recordSettingsRead(mac, read); });
}

void SetupPageBase::RecordSettingEdits(const DeviceInfo& entry, const std::vector<SettingEdit>& edits) {
    if (edits.empty()) return;
    RecordInWindow([events = SettingEditEvents(MacText(entry.macAddress), edits, Origin::Window)](
                       FleetRecorder& recorder) mutable { recorder.recordEvents(std::move(events)); });
}

std::string SetupPageBase::KnownText(const QLabel* label) {
    const QString text = label->text();
    return text == DashText() ? std::string() : text.toStdString();
}
