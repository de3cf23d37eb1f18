#include "scan_page.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <utility>

#include "about_dialog.h"
#include "app_icon.h"
#include "commands/device_table.h"
#include "commands/discovery.h"
#include "control_id.h"
#include "fleet_recorder.h"
#include "ip_address_ctrl.h"
#include "jobs/device_session.h"
#include "jobs/ip_rules.h"
#include "jobs/routing_update.h"
#include "message_dialogs.h"
#include "net/transport.h"
#include "protocol/record.h"
#include "protocol/text_fields.h"
#include "scan_page_commands.h"
#include "setup_device_menu.h"
#include "update_runner.h"

namespace {

constexpr int kScanAllDevices = 2;
constexpr int kSelectorRx = 0;
constexpr int kSelectorTx = 1;
constexpr const char* kTxCaption = "Tx Device: %d";
constexpr const char* kRxCaption = "Rx Device: %d";

QLabel* Label(const char* text, QWidget* parent) { return new QLabel(QString::fromLatin1(text), parent); }

QLineEdit* FilterBox(DeviceListView* list, const QString& name, QWidget* parent) {
    auto* box = new QLineEdit(parent);
    box->setObjectName(name);
    box->setPlaceholderText(QStringLiteral("Filter: name, IP, MAC or number"));
    box->setClearButtonEnabled(true);
    QObject::connect(box, &QLineEdit::textChanged, list, &DeviceListView::setFilterText);
    return box;
}

}  // namespace

ScanPage::ScanPage(const std::string& modeStorePath, QWidget* parent)
    : PropertyPage(QStringLiteral("Device Scan Page"), parent),
      m_txList(new DeviceListView(DeviceListKind::Tx, this)),
      m_rxList(new DeviceListView(DeviceListKind::Rx, this)),
      m_cmbMode(new QComboBox(this)),
      m_modeStore(modeStorePath) {
    setScan({});
    setWindowIcon(AppIcon());
    buildLayout();
    m_commands = new ScanPageCommands(
        this, {m_scanButton, m_update, m_txSetup, m_rxSetup, m_progress, qobject_cast<QBoxLayout*>(layout())});
    // A row's own pages: its settings and its firmware. What they change shows in the rows.
    const DevicePageRun follow = [this](const std::function<void()>& open) { runFollowingTables(open); };
    InstallDeviceMenu(m_txList, follow);
    InstallDeviceMenu(m_rxList, follow);
    qobject_cast<QBoxLayout*>(m_txBox->layout())
        ->insertWidget(1, NewSelectionBar(m_txList, QStringLiteral("Selected transmitters"), follow));
    qobject_cast<QBoxLayout*>(m_rxBox->layout())
        ->insertWidget(1, NewSelectionBar(m_rxList, QStringLiteral("Selected receivers"), follow));
}

void ScanPage::runFollowingTables(const std::function<void()>& open) {
    const std::vector<DeviceInfo> tx = CopyDeviceTable(true);
    const std::vector<DeviceInfo> rx = CopyDeviceTable(false);
    open();
    FollowTableChanges(*m_txList->listModel(), tx, CopyDeviceTable(true));
    FollowTableChanges(*m_rxList->listModel(), rx, CopyDeviceTable(false));
    refreshAddresses();
}

void ScanPage::refreshAddresses() {
    m_txList->listModel()->setAddresses(AddressesByMac(CopyDeviceTable(true)));
    m_rxList->listModel()->setAddresses(AddressesByMac(CopyDeviceTable(false)));
}

ScanPage::~ScanPage() { stopWorkers(); }

void ScanPage::buildLayout() {
    m_scanTime = new QLineEdit(this);
    SetControlId(m_scanTime, IDC_EDIT_SCAN_TIME);
    m_scanTime->setAlignment(Qt::AlignCenter);
    m_scanTime->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
    m_scanTime->setMaxLength(7);
    m_scanTime->setFixedWidth(m_scanTime->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 16);

    m_ipAddress = new IpAddressCtrl(this);
    SetControlId(m_ipAddress, IDC_IPADDRESS_LOCAL);
    m_subnetMask = new IpAddressCtrl(this);
    SetControlId(m_subnetMask, IDC_IPADDRESS_MASK);

    m_scanButton = new QPushButton(QStringLiteral("Start Scan"), this);
    SetControlId(m_scanButton, IDC_BUTTON_SCAN);
    connect(m_scanButton, &QPushButton::clicked, this, &ScanPage::OnBnClickedStartScan);
    m_stopButton = new QPushButton(QStringLiteral("Stop"), this);
    m_stopButton->setObjectName(QStringLiteral("stopScan"));
    m_stopButton->setToolTip(QStringLiteral("Ends the scan now and keeps the devices found so far"));
    m_stopButton->hide();
    connect(m_stopButton, &QPushButton::clicked, this, &ScanPage::stopScan);

    m_progress = new QProgressBar(this);
    SetControlId(m_progress, IDC_PROGRESS_SCAN);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);

    auto* setup = new QGroupBox(QStringLiteral("Scan Setup"), this);
    auto* setupRow = new QHBoxLayout;
    setupRow->addWidget(Label("Scan Time:", setup));
    setupRow->addWidget(m_scanTime);
    setupRow->addWidget(Label("Seconds", setup));
    setupRow->addSpacing(24);
    setupRow->addWidget(Label("IP Address:", setup));
    setupRow->addWidget(m_ipAddress, 1);
    setupRow->addSpacing(24);
    setupRow->addWidget(Label("Subnet Mask:", setup));
    setupRow->addWidget(m_subnetMask, 1);
    setupRow->addSpacing(24);
    setupRow->addStretch(1);
    setupRow->addWidget(m_scanButton);
    setupRow->addWidget(m_stopButton);
    for (IpAddressCtrl* field : {m_ipAddress, m_subnetMask})
        field->setMaximumWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("000.000.000.000")) * 3 / 2);
    auto* setupLayout = new QVBoxLayout(setup);
    setupLayout->addLayout(setupRow);
    setupLayout->addWidget(m_progress);

    m_txBox = new QGroupBox(QStringLiteral("Tx Device: 0"), this);
    SetControlId(m_txBox, IDC_STATIC_TX);
    SetControlId(m_txList, IDC_LIST_TX);
    auto* txColumn = new QVBoxLayout(m_txBox);
    QLineEdit* txFilter = FilterBox(m_txList, QStringLiteral("txFilter"), m_txBox);
    txColumn->addWidget(txFilter);
    txColumn->addWidget(m_txList);
    m_rxBox = new QGroupBox(QStringLiteral("Rx Device: 0"), this);
    SetControlId(m_rxBox, IDC_STATIC_RX);
    SetControlId(m_rxList, IDC_LIST_RX);
    auto* rxColumn = new QVBoxLayout(m_rxBox);
    QLineEdit* rxFilter = FilterBox(m_rxList, QStringLiteral("rxFilter"), m_rxBox);
    rxColumn->addWidget(rxFilter);
    // The headings count what the filters leave in sight.
    connect(txFilter, &QLineEdit::textChanged, this,
            [this] { setCaption(m_txBox, kTxCaption, m_txList->itemCount()); });
    connect(rxFilter, &QLineEdit::textChanged, this,
            [this] { setCaption(m_rxBox, kRxCaption, m_rxList->itemCount()); });
    rxColumn->addWidget(m_rxList);
    auto* lists = new QHBoxLayout;
    lists->addWidget(m_txBox, 1);
    lists->addWidget(m_rxBox, 1);

    m_txSetup = new QPushButton(QStringLiteral("tx_setup"), this);
    SetControlId(m_txSetup, IDC_BUTTON_TX_SETUP);
    m_rxSetup = new QPushButton(QStringLiteral("rx_setup"), this);
    SetControlId(m_rxSetup, IDC_BUTTON_RX_SETUP);
    m_update = new QPushButton(QStringLiteral("Update"), this);
    SetControlId(m_update, IDC_BUTTON_UPDATE);
    SetControlId(m_cmbMode, IDC_COMBO_MODE);
    m_cmbMode->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_cmbMode->setMinimumContentsLength(16);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_txSetup);
    bottom->addWidget(m_rxSetup);
    bottom->addStretch(1);
    bottom->addWidget(Label("Select Mode:", this));
    bottom->addWidget(m_cmbMode);
    bottom->addSpacing(12);
    bottom->addWidget(m_update);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(setup);
    layout->addLayout(lists, 1);
    layout->addLayout(bottom);
}

bool ScanPage::OnInitDialog() {
    m_scanTime->setText(QStringLiteral("3"));
    uint8_t address[4];
    IptvGetLocalIp(address);
    m_ipAddress->setAddress(address);
    IptvGetSubnetMask(address);
    m_subnetMask->setAddress(address);
    return true;
}

bool ScanPage::OnSetActive() {
    // Edits not sent yet stay; otherwise the lists show the tables as they are now.
    const bool edited = m_txList->listModel()->edited() || m_rxList->listModel()->edited();
    if (!edited && !m_scanRunning) initCListCtrl();
    setCaption(m_rxBox, kRxCaption, m_rxList->itemCount());
    setCaption(m_txBox, kTxCaption, m_txList->itemCount());
    refreshAddresses();
    initCmbModeList(QString());
    return true;
}

void ScanPage::OnSysCommand(int id) {
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
        AboutDialog about(this);
        about.DoModal();
    }
}

void ScanPage::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addSeparator();
    menu.addAction(QStringLiteral("&About Tessaline..."), this, [this] { OnSysCommand(IDM_ABOUTBOX); });
    menu.exec(event->globalPos());
}

void ScanPage::setCaption(QGroupBox* box, const char* format, int count) {
    const DeviceListView* list = box == m_txBox ? m_txList : m_rxList;
    if (list->filterText().isEmpty() || count != list->itemCount()) {
        box->setTitle(QString::asprintf(format, count));
        return;
    }
    // "Rx Device: 3 of 400": shown of found.
    box->setTitle(QString::asprintf(format, list->shownCount()) + QStringLiteral(" of %1").arg(count));
}

void ScanPage::initCListCtrl() {
    setupListColumns();
    m_rxList->listModel()->setRows(DeviceTableRows(false));
    m_txList->listModel()->setRows(DeviceTableRows(true));
}

void ScanPage::setupListColumns() {
    m_txList->setupColumns();
    m_rxList->setupColumns();
}

void ScanPage::refreshDeviceLists() {
    m_rxList->listModel()->deleteAllItems();
    m_txList->listModel()->deleteAllItems();
    const QList<QStringList> rx = DeviceTableRows(false);
    const QList<QStringList> tx = DeviceTableRows(true);
    m_rxList->listModel()->setRows(rx);
    m_txList->listModel()->setRows(tx);
    setCaption(m_rxBox, kRxCaption, static_cast<int>(rx.size()));
    setCaption(m_txBox, kTxCaption, static_cast<int>(tx.size()));
    refreshAddresses();
}

void ScanPage::initCmbModeList(const QString& selectName) {
    m_cmbMode->clear();
    std::vector<std::string> names;
    m_modeStore.readXmlModeNames(names);
    // The combo keeps its entries sorted, case-insensitively, as they are added.
    for (const std::string& name : names) {
        const QString text = QString::fromStdString(name);
        int position = 0;
        while (position < m_cmbMode->count() &&
               QString::compare(m_cmbMode->itemText(position), text, Qt::CaseInsensitive) <= 0)
            ++position;
        m_cmbMode->insertItem(position, text);
    }
    m_cmbMode->setCurrentIndex(selectName.isEmpty() ? -1 : m_cmbMode->findText(selectName));
}

int ScanPage::scanSeconds() const {
    bool ok = false;
    const int seconds = m_scanTime->text().toInt(&ok);
    if (!ok || seconds <= 0) return 1;
    return std::min(seconds, kMaxScanSeconds);
}

void ScanPage::setCommandButtonsEnabled(bool enabled) {
    for (QPushButton* button : {m_scanButton, m_update, m_rxSetup, m_txSetup}) button->setEnabled(enabled);
}

void ScanPage::OnBnClickedStartScan() {
    // A command holds the device link: the scan starts when the command is done (resumeScan).
    if (m_linkLent) {
        m_scanWanted = true;
        return;
    }
    uint8_t pDeviceIp[4], pSubnetMask[4];
    // The sockets and the broadcast follow these fields: never a value the user did not type.
    QString problem;
    if (!m_ipAddress->checkedAddress(pDeviceIp, &problem)) {
        refuseScan(m_ipAddress, QStringLiteral("IP Address: ") + problem);
        return;
    }
    if (!m_subnetMask->checkedAddress(pSubnetMask, &problem)) {
        refuseScan(m_subnetMask, QStringLiteral("Subnet Mask: ") + problem);
        return;
    }
    Ipv4Octets mask;
    std::copy_n(pSubnetMask, 4, mask.begin());
    if (!IsContiguousMask(mask)) {
        refuseScan(m_subnetMask, QStringLiteral("Subnet Mask: ") + m_subnetMask->addressText() +
                                     QStringLiteral(" is not a subnet mask (ones, then zeros, such as 255.255.255.0)"));
        return;
    }
    Ipv4Octets address;
    std::copy_n(pDeviceIp, 4, address.begin());
    if (!MoveDeviceSession(address, mask)) {
        refuseScan(m_ipAddress, QStringLiteral("IP Address: ") + QString::fromStdString(IptvNetworkStartError()));
        return;
    }

    beginScan();
}

void ScanPage::beginScan() {
    // What the last complete scan left, for a scan that gives way to a command.
    std::vector<DeviceInfo> lastTx = CopyDeviceTable(true), lastRx = CopyDeviceTable(false);
    setCaption(m_rxBox, kRxCaption, 0);
    setCaption(m_txBox, kTxCaption, 0);
    m_rxList->listModel()->deleteAllItems();
    m_txList->listModel()->deleteAllItems();
    // A scan shows the devices afresh: the last Update's marks no longer apply.
    m_rxList->listModel()->setFailures({});
    m_txList->listModel()->setFailures({});
    IptvClearDeviceTable(kSelectorTx);
    IptvClearDeviceTable(kSelectorRx);
    setCommandButtonsEnabled(false);

    // A previous scan's progress worker may still be on its last step: its rows are dropped.
    m_scanRunning = true;
    const int seconds = scanSeconds();
    m_progress->setRange(0, seconds);

    m_stopButton->show();
    m_stopButton->setEnabled(true);
    m_scanTask.start([this, seconds, scan = m_scan, recorder = m_recorder, lastTx = std::move(lastTx),
                      lastRx = std::move(lastRx),
                      lateReplies = m_lateRepliesUntil](UiTask& task) -> UiTaskRunner::Apply {
        // Replies to a query sent before a command changed a device would file it as it was.
        IptvDiscardReplies(lateReplies, task.stopToken());
        const int queries = task.stopRequested() ? 0 : scan(seconds * 1000, task.stopToken());
        if (m_givingWay.load()) {
            // Commands find their devices in the tables: not half filled.
            IptvReplaceDeviceTable(kSelectorTx, lastTx.data(), static_cast<int>(lastTx.size()));
            IptvReplaceDeviceTable(kSelectorRx, lastRx.data(), static_cast<int>(lastRx.size()));
            const auto until = queries > 0 ? std::chrono::steady_clock::now() + kLateReplyWindow
                                           : std::chrono::steady_clock::time_point{};
            return [this, until] { scanGaveWay(until); };
        }
        m_scanReturnedAt = std::chrono::steady_clock::now().time_since_epoch().count();
        // Recorded, a scan that asked nobody would mark the whole fleet offline.
        if (queries == 0 && !task.stopRequested()) {
            uint8_t broadcast[4];
            IptvGetBroadcastIp(broadcast);
            return [this, to = QString::fromStdString(Ipv4Text(broadcast))] {
                finishScan();
                ShowOk(QStringLiteral("Device Scan Page"),
                       QStringLiteral("The scan query could not be sent to %1: check the IP Address and Subnet "
                                      "Mask.\nNothing was recorded.")
                           .arg(to));
            };
        }
        // Recorded before the lists refresh, so whoever reacts to scanFinished finds it in the inventory.
        // A stopped scan did not look everywhere: its missing devices are not missed.
        if (recorder && !task.stopRequested()) recorder->recordScan(CopyDeviceTable(true), CopyDeviceTable(false), {});
        return [this] { finishScan(); };
    });
    m_progressTask.start([this, seconds](UiTask& task) -> UiTaskRunner::Apply {
        for (int k = 0;;) {
            task.post([this, k] { m_progress->setValue(k); });
            if (!task.pause(std::chrono::milliseconds(1000))) return {};
            ++k;
            task.post([this, rx = DeviceTableRows(false), tx = DeviceTableRows(true)] { appendFoundRows(rx, tx); });
            if (k > seconds) break;
        }
        return [this] {
            m_progress->setValue(0);
            Q_EMIT progressFinished();
        };
    });
}

void ScanPage::refuseScan(IpAddressCtrl* field, const QString& problem) {
    field->setFlagged(true);
    ShowOk(QStringLiteral("Device Scan Page"), problem + QStringLiteral("\nThe scan did not start."));
}

void ScanPage::appendFoundRows(const QList<QStringList>& rxRows, const QList<QStringList>& txRows) {
    // Once the final refresh has run, the lists belong to it.
    if (!m_scanRunning) return;
    appendRows(m_rxList, m_rxBox, kRxCaption, rxRows);
    appendRows(m_txList, m_txBox, kTxCaption, txRows);
}

void ScanPage::appendRows(DeviceListView* list, QGroupBox* box, const char* format, const QList<QStringList>& rows) {
    const int shown = list->itemCount();
    const int found = static_cast<int>(rows.size());
    if (found <= shown) return;
    list->listModel()->appendRows(rows.mid(shown));
    setCaption(box, format, found);
}

void ScanPage::stopScan() {
    if (!m_scanRunning) return;
    if (m_scanPaused) {
        // Stopped while it waits for commands: it does not start again.
        m_scanPaused = false;
        finishScan();
        return;
    }
    m_stopButton->setEnabled(false);
    m_scanStopped = true;
    // The scan ends after the read under way; what it found so far is shown as usual.
    m_scanTask.requestStop();
    m_progressTask.requestStop();
}

void ScanPage::setScan(ScanFn scan) {
    if (!scan)
        scan = [](int scanTimeMs, const std::stop_token& stop) {
            return IptvScanDevices(kScanAllDevices, scanTimeMs, stop);
        };
    m_scan = std::move(scan);
}

void ScanPage::setRecorder(std::shared_ptr<FleetRecorder> recorder) {
    m_recorder = recorder;
    m_commands->updateRunner()->setRecorder(std::move(recorder));
}

void ScanPage::giveWay(std::function<void()> run) {
    if (!m_scanRunning || m_scanPaused) {
        if (!m_scanRunning) m_linkLent = true;
        run();
        return;
    }
    m_waitingCommands.push_back(std::move(run));
    if (m_givingWay.exchange(true)) return;
    m_scanTask.requestStop();
    m_progressTask.requestStop();
}

void ScanPage::scanGaveWay(std::chrono::steady_clock::time_point lateRepliesUntil) {
    m_givingWay = false;
    m_lateRepliesUntil = lateRepliesUntil;
    m_progress->setValue(0);
    refreshDeviceLists();
    if (m_scanStopped) {
        // "Stop" was pressed as well: the scan ends here.
        finishScan();
        return;
    }
    m_scanPaused = true;
    m_stopButton->setEnabled(true);
    runWaitingCommands();
}

void ScanPage::resumeScan() {
    if (std::exchange(m_linkLent, false) && std::exchange(m_scanWanted, false)) {
        OnBnClickedStartScan();
        return;
    }
    if (!m_scanPaused) return;
    m_scanPaused = false;
    beginScan();
}

void ScanPage::runWaitingCommands() {
    std::vector<std::function<void()>> waiting = std::exchange(m_waitingCommands, {});
    for (const std::function<void()>& run : waiting) run();
}

void ScanPage::finishScan() {
    m_stopButton->hide();
    // A stopped scan's progress worker ended without its last steps.
    if (m_scanStopped) m_progress->setValue(0);
    m_scanStopped = false;
    setCommandButtonsEnabled(true);
    refreshDeviceLists();
    m_scanRunning = false;
    Q_EMIT scanFinished();
    // A scan that ended before it could give way: the commands waiting for it start now.
    m_givingWay = false;
    runWaitingCommands();
}

void ScanPage::stopWorkers() {
    // What they post still applies: a scan ended by closing the window is shown as found.
    m_progressTask.requestStop();
    m_scanTask.requestStop();
    m_progressTask.wait();
    m_scanTask.wait();
}

void ScanPage::shutdown() {
    stopWorkers();
    m_commands->shutdown();
}
