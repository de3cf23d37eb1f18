// What the transmitter and receiver setup pages share: the device copy and its combo, selection,
// the status thread, Update's frame, reboot and factory reset with their countdowns, and stopping
// every thread before the page goes away. Device I/O runs on worker threads that post their results
// to the UI thread; the page joins them before it changes its copy or closes.
#pragma once
#include <QDialog>
#include <QPointer>
#include <QString>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/device_table.h"
#include "jobs/address_change.h"
#include "jobs/device_restart.h"
#include "jobs/device_settings.h"
#include "jobs/setting_table.h"
#include "protocol/device_info.h"
#include "ui_task_runner.h"

class QComboBox;
class QBoxLayout;
class QGroupBox;
class QLabel;
class QPushButton;

// One status poll: link, video lock, HDCP and, on a receiver, the transmitter it shows.
struct StatusSample {
    int link = 0;
    int lock = 0;
    int hdcp = 0;
    std::optional<std::array<uint8_t, 4>> txAddress;
};

QString FieldQString(const uint8_t* field, size_t size);

class SetupPageBase : public QDialog {
    Q_OBJECT
public:
    ~SetupPageBase() override;

    // Brings the device copy and the combo up to date with the shared table.
    virtual void refreshDeviceList();
    // Stops the status thread and waits for every running task; returns 1.
    virtual int stopDeviceTasks();

    // Selects the entry with this MAC (else this address) and reads its settings; false if absent.
    bool selectDevice(const DeviceInfo& device);
    int deviceIndex() const { return m_deviceIndex; }
    bool busy() const { return m_busy; }
    // The one-second pause of the status poll and the countdowns; set it before the first selection.
    void setTick(const TickFn& tick) {
        m_statusRunner.setTick(tick);
        m_taskRunner.setTick(tick);
    }

Q_SIGNALS:
    void busyChanged(bool busy);

public Q_SLOTS:
    void reject() override;  // Cancel and the close box: stop every thread, then close

protected:
    // Runs on a worker; what it returns runs on the UI thread afterwards.
    using UiApply = std::function<void()>;
    using Job = std::function<UiApply(std::stop_token)>;

    struct CommonIds {
        int combo, nameLabel, addressLabel, linkLabel, lockLabel, hdcpLabel;
        int update, reboot, upgrade, reset;
    };
    SetupPageBase(int isTx, const QString& caption, const CommonIds& ids, QWidget* parent);
    // The constructor's tail, once the page has built its own controls.
    void OnInitDialog();

    // Page-specific parts.
    virtual void clearSettingsDisplay() = 0;
    virtual Job readJob(const DeviceInfo& entry) = 0;
    // Collects the controls on the UI thread; the job sends what differs.
    virtual Job updateJob(const DeviceInfo& entry, int index) = 0;
    virtual StatusSample pollStatus(const uint8_t target[4]) const = 0;
    virtual void runUpgradeDialog(const DeviceInfo& entry) = 0;
    // After the reboot countdown, on the UI thread.
    virtual void afterReboot(DeviceInfo&) {}
    virtual QLabel* txAddressLabel() const { return nullptr; }

    // The settings' reads and Update over the lib/device_settings.h calls of one family.
    template <class Settings>
    using SettingsRead = std::vector<std::string> (*)(const uint8_t*, Settings&, const std::stop_token&);
    template <class Settings>
    using SettingsWrite = SettingsWriteReport (*)(const uint8_t*, const Settings&, const Settings&,
                                                  const std::function<void()>&);
    // Reads every setting (readCount reads); show gets them on the UI thread when all were read.
    // Otherwise the fields stay empty, Update off, and the page says which did not come.
    template <class Settings>
    Job settingsReadJob(const DeviceInfo& entry, size_t readCount, SettingsRead<Settings> read,
                        std::function<void(const Settings&)> show);
    // Sends what differs, stopping at the first failure, then reads everything again and shows it,
    // so the page holds the device's real values; a failure is named and its field marked. After an
    // accepted address the entry moves to the address that answers (new first, then old). An
    // accepted name goes into the shared table at once, and into the copy and the combo (as
    // nameText) on the UI thread.
    template <class Settings>
    Job settingsUpdateJob(const DeviceInfo& entry, int index, const Settings& have, const Settings& want,
                          const QString& nameText, size_t readCount, SettingsWrite<Settings> write,
                          SettingsRead<Settings> read, std::function<void(const Settings&)> show);
    // Before Update: the control a setting lives in (for marking it) and its caption.
    virtual QWidget* controlOfField(const std::string& field) const = 0;
    // Refuses Update: the reason on the status line, the field marked, nothing sent. Returns {}.
    Job refuse(QWidget* field, const QString& reason);
    // The IP Setup group's values, checked when they differ from have; false when refused.
    bool collectIpSetup(const struct IpSetupControls& controls, const std::array<uint8_t, 12>& have,
                        std::array<uint8_t, 12>& ipSetup, int& dhcpMode);
    // A number field of 0..65535; false when refused.
    bool collectUint16(QWidget* field, const QString& caption, const QString& text, uint16_t& value);
    // The name rule's control-character part (the field already holds at most 32 bytes' worth).
    bool collectName(QWidget* field, const QString& text, std::array<uint8_t, 32>& name);
    // A transmitter's new group id: no other transmitter in the tables may have it.
    bool collectTransmitterGroup(QWidget* field, uint16_t have, uint16_t wanted);
    void showStatus(const QString& text);

    // The frame both pages share: the selection and info groups (info rows after the common five),
    // the parameters beside them and the buttons below.
    QBoxLayout* newDeviceColumn(const QString& family, const std::vector<std::pair<QString, QLabel*>>& infoRows);
    void layOutPage(QBoxLayout* deviceColumn, QWidget* parameters);

    // The part of showing the settings that both pages share: the address label, and the name
    // the device reported, which replaces a different name in the copy and the combo.
    void showEntryIdentity(const uint8_t deviceName[32]);
    // After a successful name write: the copy, the shared table and the combo follow.
    void adoptWrittenName(int index, const uint8_t name[32], const QString& text);
    DeviceInfo* selectedEntry();
    QLabel* newDashLabel(int id);
    QLabel* statusLine() const { return m_statusLine; }
    QPushButton* newButton(int id, const QString& text);
    QWidget* m_settingsArea = nullptr;  // disabled while a task runs

    const int m_isTx;
    std::vector<DeviceInfo> m_entries;
    QComboBox* m_combo = nullptr;
    QLabel* m_nameLabel = nullptr;
    QLabel* m_addressLabel = nullptr;
    QLabel* m_linkLabel = nullptr;
    QLabel* m_lockLabel = nullptr;
    QLabel* m_hdcpLabel = nullptr;
    QPushButton* m_updateButton = nullptr;
    QPushButton* m_rebootButton = nullptr;
    QPushButton* m_upgradeButton = nullptr;
    QPushButton* m_resetButton = nullptr;

private:
    void SetInitEntryDisplay();
    void onSelection(int selIndex);
    void onUpdate();
    void onReboot();
    void onFactoryReset();
    void onFirmwareUpgrade();
    // Stops the status thread unless told otherwise, runs job on a worker, applies its result, then
    // starts the status thread again when asked.
    void runTask(UiTaskRunner::Job job, bool stopStatus, bool restartStatus);
    void startStatusThread();
    void statusLoop(const UiTask& task, std::array<uint8_t, 4> target);
    void applyStatus(const StatusSample& sample, const std::optional<QString>& txText);
    // Reboot or factory reset, counting down on button, then applying after (on the UI thread).
    UiApply restartJob(UiTask& task, RestartKind kind, const DeviceInfo& entry, QPushButton* button,
                       const QString& caption, const Job& after);
    void setBusy(bool busy);
    void updateButtons();
    void markField(QWidget* field);
    // A read that did not bring every setting: nothing shown, Update off until one does.
    void readFailed(const DeviceInfo& entry, const std::vector<std::string>& failed, size_t readCount);
    void writeFailed(const DeviceInfo& entry, const std::string& field, const std::vector<std::string>& unread);
    // After an accepted address: the copy and the shared table follow.
    void adoptAddress(int index, const std::array<uint8_t, 4>& address);
    static std::array<uint8_t, 4> AddressOf(const DeviceInfo& entry);
    // Into the window's inventory, on the worker, after the device work: what a full read showed
    // (settings and firmware versions) and the keys an Update changed.
    static void RecordSettingsRead(const DeviceInfo& entry, const DeviceSettingsRecord& read);
    static void RecordSettingEdits(const DeviceInfo& entry, const std::vector<SettingEdit>& edits);
    template <class Settings>
    static DeviceSettingsRecord RecordOf(const Settings& settings) {
        DeviceSettingsRecord record;
        record.family = std::is_same_v<Settings, TxDeviceSettings> ? DirectFamily::Tx : DirectFamily::Rx;
        record.values = settings;
        return record;
    }
    // What an info label shows while nothing is known.
    static QString DashText() { return QStringLiteral("-----"); }

protected:
    // An info label's text, empty while nothing is known.
    static std::string KnownText(const QLabel* label);

private:
    template <class Settings>
    static std::array<uint8_t, 4> HostAddress(const Settings& s) {
        return {s.ipSetup[0], s.ipSetup[1], s.ipSetup[2], s.ipSetup[3]};
    }

    QLabel* m_statusLine = nullptr;
    QPointer<QWidget> m_markedField;
    bool m_lastReadOk = false;

    int m_deviceIndex = -1;
    bool m_busy = false;
    bool m_linkUp = false;  // buttons usable: set by link 1, cleared by link 0
    UiTaskRunner m_statusRunner{this};
    UiTaskRunner m_taskRunner{this};
};

template <class Settings>
SetupPageBase::Job SetupPageBase::settingsReadJob(const DeviceInfo& entry, size_t readCount,
                                                  SettingsRead<Settings> read,
                                                  std::function<void(const Settings&)> show) {
    return [this, entry, readCount, read, show = std::move(show)](std::stop_token stop) -> UiApply {
        Settings settings{};
        const std::vector<std::string> failed = read(entry.ipAddress, settings, stop);
        if (stop.stop_requested()) return {};
        if (!failed.empty()) return [this, entry, failed, readCount] { readFailed(entry, failed, readCount); };
        RecordSettingsRead(entry, RecordOf(settings));
        return [this, show, settings] {
            m_lastReadOk = true;
            show(settings);
        };
    };
}

template <class Settings>
SetupPageBase::Job SetupPageBase::settingsUpdateJob(const DeviceInfo& entry, int index, const Settings& have,
                                                    const Settings& want, const QString& nameText, size_t readCount,
                                                    SettingsWrite<Settings> write, SettingsRead<Settings> read,
                                                    std::function<void(const Settings&)> show) {
    return [this, entry, index, have, want, nameText, readCount, write, read,
            show = std::move(show)](std::stop_token stop) -> UiApply {
        const SettingsWriteReport report = write(entry.ipAddress, have, want, [&] {
            DeviceInfo renamed = entry;
            std::memcpy(renamed.name, want.deviceName.data(), sizeof renamed.name);
            IptvUpdateDeviceInfo(m_isTx, index, &renamed);
        });
        if (report.sent.empty() && report.ok())
            return [this] { showStatus(QStringLiteral("No changes: nothing was sent.")); };
        RecordSettingEdits(entry, AcceptedSettingEdits(RecordOf(have), RecordOf(want), report));
        const bool addressTaken = std::any_of(report.sent.begin(), report.sent.end(), [](const std::string& name) {
            return name.size() >= 12 && name.compare(name.size() - 12, 12, "SetIpAddress") == 0;
        });
        // A device may take a new address at once or only after a reboot: ask where it answers.
        std::array<uint8_t, 4> address{};
        std::copy_n(entry.ipAddress, 4, address.begin());
        std::vector<std::array<uint8_t, 4>> candidates;
        if (addressTaken) candidates.push_back(HostAddress(want));
        candidates.push_back(address);
        Settings reread{};
        std::vector<std::string> unread;
        for (size_t i = 0; i < candidates.size() && !stop.stop_requested(); ++i) {
            Settings got{};
            std::vector<std::string> missing = read(candidates[i].data(), got, stop);
            if (i == 0 || missing.size() < unread.size()) {
                address = candidates[i];
                reread = got;
                unread = std::move(missing);
            }
            if (unread.empty()) break;
        }
        if (stop.stop_requested()) return {};
        if (unread.empty()) RecordSettingsRead(entry, RecordOf(reread));
        return [this, report, index, name = want.deviceName, nameText, reread, unread, readCount, show, entry, address,
                addressTaken] {
            if (report.nameWritten) adoptWrittenName(index, name.data(), nameText);
            if (addressTaken) adoptAddress(index, address);
            DeviceInfo now = entry;
            std::copy(address.begin(), address.end(), now.ipAddress);
            if (unread.empty()) {
                m_lastReadOk = true;
                show(reread);
                // The lists show the device as it is now.
                IptvNoteDeviceChange(now.macAddress, [&reread](DeviceInfo& device) {
                    std::memcpy(device.name, reread.deviceName.data(), sizeof device.name);
                    device.groupId = reread.groupId;
                });
            } else {
                readFailed(now, unread, readCount);
            }
            // The status poll follows the device to its new address.
            if (addressTaken && unread.empty()) startStatusThread();
            if (!report.ok())
                writeFailed(now, report.failedField, unread);
            else if (unread.empty())
                showStatus(QStringLiteral("Every change was accepted; the page shows what the device reports now."));
        };
    };
}
