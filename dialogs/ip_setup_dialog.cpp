#include "ip_setup_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <array>
#include <memory>

#include "actions/change_address.h"
#include "base/services.h"
#include "commands/mac_commands.h"
#include "control_id.h"
#include "device_text.h"
#include "dialog_metrics.h"
#include "fleet_recorder.h"
#include "ip_address_ctrl.h"
#include "jobs/address_check.h"
#include "jobs/ip_rules.h"
#include "jobs/routing_update.h"
#include "message_dialogs.h"
#include "window_recorder.h"
#include "window_wording.h"

namespace {

constexpr uint8_t kBroadcastTarget[4] = {255, 255, 255, 255};
using Mac = std::array<uint8_t, kMacSize>;

Mac MacOf(const DeviceInfo& device) {
    Mac mac;
    std::copy(std::begin(device.macAddress), std::end(device.macAddress), mac.begin());
    return mac;
}

// The report's failed commands in the user's words. A command no answer came to may still have
// been taken: an address from another subnet answers where this PC cannot hear it.
QString FailedLines(const NetUpdateReport& report, const NetSettings& wanted) {
    struct Reason {
        const char* command;
        const char* refused;
        QString unanswered;
    };
    const Reason reasons[] = {
        {"IptvRxSetIpAddress", "The device did not take the new address, mask and gateway.",
         QStringLiteral("No answer to the new address, mask and gateway: the device may have taken them and now be "
                        "at %1, where its answers cannot reach this PC. \"Find by MAC\" asks for it again; a scan "
                        "from that subnet finds it there.")
             .arg(DeviceAddressText(wanted.ipSetup.data()))},
        {"IptvRxSetDhcpMode", "The device did not take the DHCP setting.",
         QStringLiteral("No answer to the DHCP setting: the device may have taken it.")},
        {"IptvRxReboot", "The device did not accept the restart; it keeps its old address until it restarts.",
         QStringLiteral("No answer to the restart: the device may be restarting, or keep its old address until it "
                        "restarts.")},
    };
    QStringList failed;
    for (const std::string& line : report.failed) {
        QString text = QString::fromStdString(line);
        for (const Reason& reason : reasons)
            if (line == std::string(reason.command) + " failed") {
                const bool unanswered = std::find(report.unanswered.begin(), report.unanswered.end(), reason.command) !=
                                        report.unanswered.end();
                text = unanswered ? reason.unanswered : QString::fromLatin1(reason.refused);
            }
        failed.append(text);
    }
    return failed.join(QLatin1Char('\n'));
}

}  // namespace

IpSetupDialog::IpSetupDialog(QWidget* parent)
    : ModalDialog(parent),
      m_devices(new QComboBox(this)),
      m_address(new IpAddressCtrl(this)),
      m_mask(new IpAddressCtrl(this)),
      m_gateway(new IpAddressCtrl(this)),
      m_dhcp(new QCheckBox(QStringLiteral("On"), this)),
      m_update(new QPushButton(QStringLiteral("Update"), this)),
      m_factoryReset(new QPushButton(QStringLiteral("Factory Reset"), this)),
      m_findByMac(new QPushButton(QStringLiteral("Find by MAC"), this)),
      m_status(new QLabel(this)) {
    setWindowTitle(QStringLiteral("Setup Ip"));
    SetControlId(m_devices, IDC_COMBO_DEVICE);
    SetControlId(m_address, IDC_IPADDRESS_IP);
    SetControlId(m_mask, IDC_IPADDRESS_MASK);
    SetControlId(m_gateway, IDC_IPADDRESS_GATEWAY);
    SetControlId(m_dhcp, IDC_CHECK_DHCP);
    SetControlId(m_update, IDC_BUTTON_UPDATE);
    SetControlId(m_factoryReset, IDC_BUTTON_FACTORY_RESET);
    m_update->setAutoDefault(false);
    m_factoryReset->setAutoDefault(false);
    m_factoryReset->hide();
    m_findByMac->setAutoDefault(false);
    m_findByMac->hide();
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);

    auto* selection = new QGroupBox(QStringLiteral("Device Selection"), this);
    (new QVBoxLayout(selection))->addWidget(m_devices);

    auto* setup = new QGroupBox(QStringLiteral("IP Setup"), this);
    auto* grid = new QGridLayout(setup);
    grid->addWidget(new QLabel(QStringLiteral("IP:"), setup), 0, 0);
    grid->addWidget(m_address, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Netmask:"), setup), 1, 0);
    grid->addWidget(m_mask, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Gateway:"), setup), 2, 0);
    grid->addWidget(m_gateway, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("DHCP:"), setup), 3, 0);
    grid->addWidget(m_dhcp, 3, 1);
    grid->setColumnStretch(1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_factoryReset);
    buttons->addStretch(1);
    buttons->addWidget(m_findByMac);
    buttons->addWidget(m_update);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(selection);
    layout->addWidget(setup);
    layout->addWidget(m_status);
    layout->addLayout(buttons);
    setMinimumWidth(DialogUnits(200, 0).width());

    connect(m_devices, &QComboBox::activated, this, &IpSetupDialog::OnCbnSelendokDevice);
    connect(m_dhcp, &QCheckBox::clicked, this, &IpSetupDialog::OnBnClickedDhcp);
    connect(m_update, &QPushButton::clicked, this, &IpSetupDialog::OnBnClickedUpdate);
    connect(m_factoryReset, &QPushButton::clicked, this, &IpSetupDialog::OnBnClickedFactoryReset);
    connect(m_findByMac, &QPushButton::clicked, this, &IpSetupDialog::findByMac);
}

IpSetupDialog::~IpSetupDialog() { m_worker.wait(); }

IpAddressCtrl* IpSetupDialog::addressCtrl(int index) const {
    const std::array<IpAddressCtrl*, 3> controls{m_address, m_mask, m_gateway};
    return controls.at(static_cast<size_t>(index));
}

void IpSetupDialog::OnInitDialog() {
    m_table = CopyDeviceTable(m_isTx != 0);
    m_devices->clear();
    for (size_t i = 0; i < m_table.size(); ++i)
        m_devices->insertItem(static_cast<int>(i),
                              QString::fromStdString(NameFieldText(m_table[i].name, sizeof m_table[i].name)));
    if (m_table.empty()) {
        m_update->setEnabled(false);
        m_factoryReset->setEnabled(false);
        return;
    }
    m_devices->setCurrentIndex(0);
    m_selected = 0;
    loadSettings(0);
}

void IpSetupDialog::loadSettings(int index) {
    const DeviceInfo device = m_table.at(static_cast<size_t>(index));
    const Mac mac = MacOf(device);
    // Until this device has answered, nothing on screen may be taken for its settings.
    m_haveSettings = false;
    m_findByMac->hide();
    m_settings = {};
    clearSettings();
    setWindowTitle(QStringLiteral("Setup Ip - ") + DeviceLabel(device));
    auto read = std::make_shared<NetReadResult>();
    m_status->setText(QStringLiteral("Reading the settings of ") + DeviceLabel(device) + QStringLiteral("..."));
    runOffUiThread([read, mac] { *read = ReadNetSettings(mac.data()); },
                   [this, read, device] {
                       if (!read->ok()) {
                           m_status->setText(Sentence(NoAnswerText(device.ipAddress)) +
                                             QStringLiteral(": its settings could not be read."));
                           return;
                       }
                       m_settings = read->settings;
                       m_haveSettings = true;
                       showSettings();
                       m_status->clear();
                   });
}

void IpSetupDialog::findByMac() {
    if (m_busy || m_table.empty()) return;
    const DeviceInfo device = m_table.at(static_cast<size_t>(m_selected));
    const Mac mac = MacOf(device);
    auto read = std::make_shared<NetReadResult>();
    m_status->setText(QStringLiteral("Asking for ") + QString::fromStdString(MacText(mac.data())) +
                      QStringLiteral("..."));
    runOffUiThread([read, mac] { *read = ReadNetSettings(mac.data()); },
                   [this, read, mac] {
                       const QString macText = QString::fromStdString(MacText(mac.data()));
                       if (!read->ok()) {
                           m_status->setText(QStringLiteral("Still no answer from ") + macText +
                                             QStringLiteral(": scan from the subnet of the address it was given."));
                           return;
                       }
                       m_findByMac->hide();
                       m_settings = read->settings;
                       m_haveSettings = true;
                       showSettings();
                       m_status->setText(macText + QStringLiteral(" answers: its address is ") +
                                         DeviceAddressText(m_settings.ipSetup.data()) + QLatin1Char('.'));
                   });
}

void IpSetupDialog::clearSettings() {
    for (IpAddressCtrl* control : {m_address, m_mask, m_gateway}) {
        control->clear();
        control->setFlagged(false);
    }
    m_dhcp->setChecked(false);
}

void IpSetupDialog::showSettings() {
    m_address->setAddress(&m_settings.ipSetup[0]);
    m_mask->setAddress(&m_settings.ipSetup[4]);
    m_gateway->setAddress(&m_settings.ipSetup[8]);
    m_dhcp->setChecked(m_settings.dhcpMode == 1);
    setAddressControlsEnabled(m_settings.dhcpMode != 1);
}

void IpSetupDialog::setAddressControlsEnabled(bool enabled) {
    for (IpAddressCtrl* control : {m_address, m_mask, m_gateway}) control->setEnabled(enabled);
}

void IpSetupDialog::OnCbnSelendokDevice(int index) {
    if (m_busy || index < 0 || index == m_selected) return;
    m_selected = index;
    loadSettings(index);
}

void IpSetupDialog::OnBnClickedDhcp() { setAddressControlsEnabled(!m_dhcp->isChecked()); }

bool IpSetupDialog::refuse(IpAddressCtrl* field, const QString& problem) {
    for (IpAddressCtrl* control : {m_address, m_mask, m_gateway}) control->setFlagged(control == field);
    m_status->setText(problem + QStringLiteral("\nNothing was sent."));
    return false;
}

bool IpSetupDialog::collectWanted(NetSettings& wanted) {
    const std::array<std::pair<IpAddressCtrl*, size_t>, 3> fields{{{m_address, 0}, {m_mask, 4}, {m_gateway, 8}}};
    for (const auto& [control, offset] : fields) {
        QString problem;
        if (!control->checkedAddress(&wanted.ipSetup[offset], &problem))
            return refuse(control, QString::fromStdString(FieldName(static_cast<IpField>(offset / 4))) +
                                       QStringLiteral(": ") + problem);
    }
    wanted.dhcpMode = m_dhcp->isChecked() ? 1 : 0;
    const DeviceInfo& self = m_table.at(static_cast<size_t>(m_selected));
    const auto problem = CheckAddressBlockChange(
        m_settings.ipSetup, wanted.ipSetup, self.macAddress,
        KnownAddressesInTables([](const DeviceInfo& device) { return DeviceLabel(device).toStdString(); }));
    if (!problem) return true;
    IpAddressCtrl* field = problem->field == IpField::Address ? m_address
                           : problem->field == IpField::Mask  ? m_mask
                                                              : m_gateway;
    return refuse(field, QString::fromStdString(FieldName(problem->field) + ": " + problem->message));
}

void IpSetupDialog::OnBnClickedUpdate() {
    if (m_busy || m_table.empty() || !m_haveSettings) return;
    NetSettings wanted;
    if (!collectWanted(wanted)) return;
    for (IpAddressCtrl* control : {m_address, m_mask, m_gateway}) control->setFlagged(false);
    if (wanted.ipSetup == m_settings.ipSetup && (wanted.dhcpMode == 1 ? 1 : 0) == m_settings.dhcpMode) {
        m_status->setText(QStringLiteral("No changes: nothing was sent."));
        return;
    }
    const DeviceInfo device = m_table.at(static_cast<size_t>(m_selected));
    const Mac mac = MacOf(device);
    const NetSettings old = m_settings;
    const NetSleep sleep = m_sleep;
    auto changed = std::make_shared<AddressChangeResult>();
    m_status->setText(QStringLiteral("Updating ") + DeviceLabel(device) + QStringLiteral("..."));
    runOffUiThread(
        [changed, mac, old, wanted, sleep] {
            // The rule again, with the tables as they are now: a scan may have moved a device meanwhile.
            *changed = ChangeDeviceAddress(mac, old, wanted, KnownAddressesInTables([](const DeviceInfo& device) {
                                               return DeviceLabel(device).toStdString();
                                           }),
                                           sleep);
            if (changed->refusal) return;
            RecordInWindow(
                [events = NetUpdateEvents(MacText(mac.data()), old, wanted, changed->report, Origin::Window)](
                    FleetRecorder& recorder) mutable { recorder.recordEvents(std::move(events)); });
        },
        [this, changed, wanted, device] {
            if (const auto& problem = changed->refusal) {
                IpAddressCtrl* field = problem->field == IpField::Address ? m_address
                                       : problem->field == IpField::Mask  ? m_mask
                                                                          : m_gateway;
                refuse(field, QString::fromStdString(FieldName(problem->field) + ": " + problem->message));
                return;
            }
            finishUpdate(changed->report, wanted, device);
        });
}

void IpSetupDialog::finishUpdate(const NetUpdateReport& report, const NetSettings& wanted, const DeviceInfo& device) {
    m_status->clear();
    const auto accepted = [&](const char* command) {
        const std::string failed = std::string(command) + " failed";
        return std::find(report.sent.begin(), report.sent.end(), command) != report.sent.end() &&
               std::find(report.failed.begin(), report.failed.end(), failed) == report.failed.end();
    };
    // What the device took is now what it has: pressing Update again sends only what still differs.
    if (accepted("IptvRxSetIpAddress")) {
        m_settings.ipSetup = wanted.ipSetup;
        DeviceInfo& entry = m_table.at(static_cast<size_t>(m_selected));
        std::copy_n(wanted.ipSetup.begin(), 4, entry.ipAddress);
        setWindowTitle(QStringLiteral("Setup Ip - ") + DeviceLabel(entry));
    }
    if (accepted("IptvRxSetDhcpMode")) m_settings.dhcpMode = wanted.dhcpMode == 1 ? 1 : 0;
    const QString title = QStringLiteral("Setup Ip - ") + DeviceLabel(device);
    if (report.ok()) {
        QString detail = DeviceLabel(device) + QStringLiteral(" took the new settings");
        if (report.rebooted) detail += QStringLiteral(" and restarts at ") + DeviceAddressText(wanted.ipSetup.data());
        ShowOk(title, QStringLiteral("Update Success!\n") + detail + QLatin1Char('.'));
        return;
    }
    const QString failed = FailedLines(report, wanted);
    m_status->setText(failed);
    // Where it went is unknown: its MAC still names it.
    m_findByMac->setVisible(std::find(report.unanswered.begin(), report.unanswered.end(), "IptvRxSetIpAddress") !=
                            report.unanswered.end());
    ShowOk(title,
           QStringLiteral("The update of ") + DeviceLabel(device) + QStringLiteral(" did not complete.\n") + failed);
}

void IpSetupDialog::OnBnClickedFactoryReset() {
    if (m_busy || m_table.empty()) return;
    const DeviceInfo device = m_table.at(static_cast<size_t>(m_selected));
    if (ShowOkCancel(QStringLiteral("Setup Ip - ") + DeviceLabel(device),
                     QStringLiteral("are you sure Factory Reset\n") + DeviceLabel(device) +
                         QStringLiteral(" goes back to its factory settings and restarts.")) != kIdOk) {
        IptvLog("okCancleMessage cancle\n");
        return;
    }
    IptvLog("okCancleMessage ok\n");
    const Mac mac = MacOf(device);
    m_status->setText(QStringLiteral("Factory reset..."));
    runOffUiThread(
        [mac] {
            if (IptvRxFactoryReset(kBroadcastTarget, mac.data()) != 0) return;
            RecordInWindow([mac = MacText(mac.data())](FleetRecorder& recorder) {
                recorder.recordEvent(mac, EventKind::FactoryReset, {}, {});
            });
        },
        [this] {
            m_closeWhenIdle = false;
            done(kIdOk);
        });
}

void IpSetupDialog::reject() {
    // The worker reports to this dialog; it closes once the device has had its say.
    if (m_busy) {
        m_closeWhenIdle = true;
        return;
    }
    ModalDialog::reject();
}

void IpSetupDialog::setBusy(bool busy) {
    m_busy = busy;
    const bool usable = !busy && !m_table.empty();
    m_devices->setEnabled(!busy);
    m_update->setEnabled(usable && m_haveSettings);
    m_factoryReset->setEnabled(usable);
    m_findByMac->setEnabled(usable);
}

void IpSetupDialog::runOffUiThread(std::function<void()> work, std::function<void()> done) {
    setBusy(true);
    m_worker.start([this, work = std::move(work), done = std::move(done)](UiTask&) -> UiTaskRunner::Apply {
        work();
        return [this, done] {
            setBusy(false);
            done();
            setBusy(m_busy);  // done may have read the settings: Update follows
            finishIo();
        };
    });
}

void IpSetupDialog::finishIo() {
    Q_EMIT ioFinished();
    if (m_closeWhenIdle) {
        m_closeWhenIdle = false;
        ModalDialog::reject();
    }
}
