#include "setup_ip_dialog.h"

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

#include "control_id.h"
#include "dialog_metrics.h"
#include "ip_address_ctrl.h"
#include "mac_commands.h"
#include "message_dialogs.h"
#include "routing_update.h"
#include "services.h"

namespace {

constexpr uint8_t kBroadcastTarget[4] = {255, 255, 255, 255};
using Mac = std::array<uint8_t, kMacSize>;

Mac MacOf(const DeviceInfo& device) {
    Mac mac;
    std::copy(std::begin(device.macAddress), std::end(device.macAddress), mac.begin());
    return mac;
}

QString Warning() { return QStringLiteral("warning"); }

// What to tell the user about a read: nothing when both answers came.
QString ReadProblem(const NetReadResult& read) {
    if (!read.ipOk && !read.dhcpOk) return QStringLiteral("The device did not answer: its settings could not be read.");
    if (!read.ipOk) return QStringLiteral("IptvRxGetIpAddress failed");
    if (!read.dhcpOk) return QStringLiteral("IptvRxGetDhcpMode failed");
    return {};
}

}  // namespace

IPTV_SETUP_IP::IPTV_SETUP_IP(QWidget* parent)
    : CModalDialog(parent),
      m_devices(new QComboBox(this)),
      m_address(new CIpAddressCtrl(this)),
      m_mask(new CIpAddressCtrl(this)),
      m_gateway(new CIpAddressCtrl(this)),
      m_dhcp(new QCheckBox(QStringLiteral("On"), this)),
      m_update(new QPushButton(QStringLiteral("Update"), this)),
      m_factoryReset(new QPushButton(QStringLiteral("Factory Reset"), this)),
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
    buttons->addWidget(m_update);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(selection);
    layout->addWidget(setup);
    layout->addWidget(m_status);
    layout->addLayout(buttons);
    setMinimumWidth(DialogUnits(200, 0).width());

    connect(m_devices, &QComboBox::activated, this, &IPTV_SETUP_IP::OnCbnSelendokDevice);
    connect(m_dhcp, &QCheckBox::clicked, this, &IPTV_SETUP_IP::OnBnClickedDhcp);
    connect(m_update, &QPushButton::clicked, this, &IPTV_SETUP_IP::OnBnClickedUpdate);
    connect(m_factoryReset, &QPushButton::clicked, this, &IPTV_SETUP_IP::OnBnClickedFactoryReset);
}

IPTV_SETUP_IP::~IPTV_SETUP_IP() {
    if (m_worker.joinable()) m_worker.join();
}

CIpAddressCtrl* IPTV_SETUP_IP::addressCtrl(int index) const {
    const std::array<CIpAddressCtrl*, 3> controls{m_address, m_mask, m_gateway};
    return controls.at(static_cast<size_t>(index));
}

void IPTV_SETUP_IP::OnInitDialog() {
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

void IPTV_SETUP_IP::loadSettings(int index) {
    const Mac mac = MacOf(m_table.at(static_cast<size_t>(index)));
    const NetSettings previous = m_settings;
    auto read = std::make_shared<NetReadResult>();
    m_status->setText(QStringLiteral("Reading the device's settings..."));
    runOffUiThread([read, mac, previous] { *read = ReadNetSettings(mac.data(), previous); },
                   [this, read] {
                       // Before any answer the settings are zeros, so the controls show 0.0.0.0.
                       m_settings = read->settings;
                       showSettings();
                       m_status->setText(ReadProblem(*read));
                   });
}

void IPTV_SETUP_IP::showSettings() {
    m_address->setAddress(&m_settings.ipSetup[0]);
    m_mask->setAddress(&m_settings.ipSetup[4]);
    m_gateway->setAddress(&m_settings.ipSetup[8]);
    m_dhcp->setChecked(m_settings.dhcpMode == 1);
    setAddressControlsEnabled(m_settings.dhcpMode != 1);
}

void IPTV_SETUP_IP::setAddressControlsEnabled(bool enabled) {
    for (CIpAddressCtrl* control : {m_address, m_mask, m_gateway}) control->setEnabled(enabled);
}

void IPTV_SETUP_IP::OnCbnSelendokDevice(int index) {
    if (m_busy || index < 0 || index == m_selected) return;
    m_selected = index;
    loadSettings(index);
}

void IPTV_SETUP_IP::OnBnClickedDhcp() { setAddressControlsEnabled(!m_dhcp->isChecked()); }

void IPTV_SETUP_IP::OnBnClickedUpdate() {
    if (m_busy || m_table.empty()) return;
    NetSettings wanted;
    m_address->getAddress(&wanted.ipSetup[0]);
    m_mask->getAddress(&wanted.ipSetup[4]);
    m_gateway->getAddress(&wanted.ipSetup[8]);
    wanted.dhcpMode = m_dhcp->isChecked() ? 1 : 0;
    const Mac mac = MacOf(m_table.at(static_cast<size_t>(m_selected)));
    const NetSettings old = m_settings;
    const NetSleep sleep = m_sleep;
    auto report = std::make_shared<NetUpdateReport>();
    m_status->setText(QStringLiteral("Updating..."));
    runOffUiThread([report, mac, old, wanted, sleep] { *report = RunNetUpdate(mac.data(), old, wanted, sleep); },
                   [this, report] {
                       m_status->clear();
                       if (report->ok()) {
                           ShowOk(Warning(), QStringLiteral("Update Success!"));
                           return;
                       }
                       QStringList failed;
                       for (const std::string& line : report->failed) failed.append(QString::fromStdString(line));
                       m_status->setText(failed.join(QLatin1Char('\n')));
                       ShowOk(Warning(), failed.join(QLatin1Char('\n')));
                   });
}

void IPTV_SETUP_IP::OnBnClickedFactoryReset() {
    if (m_busy || m_table.empty()) return;
    if (ShowOkCancel(Warning(), QStringLiteral("are you sure Factory Reset")) != kIdOk) {
        IptvLog("okCancleMessage cancle\n");
        return;
    }
    IptvLog("okCancleMessage ok\n");
    const Mac mac = MacOf(m_table.at(static_cast<size_t>(m_selected)));
    m_status->setText(QStringLiteral("Factory reset..."));
    runOffUiThread([mac] { IptvRxFactoryReset(kBroadcastTarget, mac.data()); },
                   [this] {
                       m_closeWhenIdle = false;
                       done(kIdOk);
                   });
}

void IPTV_SETUP_IP::reject() {
    // The worker reports to this dialog; it closes once the device has had its say.
    if (m_busy) {
        m_closeWhenIdle = true;
        return;
    }
    CModalDialog::reject();
}

void IPTV_SETUP_IP::setBusy(bool busy) {
    m_busy = busy;
    const bool usable = !busy && !m_table.empty();
    m_devices->setEnabled(!busy);
    m_update->setEnabled(usable);
    m_factoryReset->setEnabled(usable);
}

void IPTV_SETUP_IP::runOffUiThread(std::function<void()> work, std::function<void()> done) {
    if (m_worker.joinable()) m_worker.join();
    setBusy(true);
    m_worker = std::jthread([this, work = std::move(work), done = std::move(done)] {
        work();
        QMetaObject::invokeMethod(
            this,
            [this, done] {
                if (m_worker.joinable()) m_worker.join();
                setBusy(false);
                done();
                finishIo();
            },
            Qt::QueuedConnection);
    });
}

void IPTV_SETUP_IP::finishIo() {
    Q_EMIT ioFinished();
    if (m_closeWhenIdle) {
        m_closeWhenIdle = false;
        CModalDialog::reject();
    }
}
