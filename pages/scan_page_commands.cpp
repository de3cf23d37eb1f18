#include "scan_page_commands.h"

#include <QAbstractItemView>
#include <QBoxLayout>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "control_id.h"
#include "device_list.h"
#include "ip_setup_dialog.h"
#include "list_editor.h"
#include "message_dialogs.h"
#include "scan_page.h"
#include "update_runner.h"

ScanPageCommands::ScanPageCommands(ScanPage* page, const ScanPageControls& controls)
    : QObject(page),
      m_page(page),
      m_controls(controls),
      m_txEditor(new ListEditor(page->m_txList, IDC_COMBO_LIST_TX, this)),
      m_rxEditor(new ListEditor(page->m_rxList, IDC_COMBO_LIST_RX, this)),
      m_runner(new RoutingUpdateRunner(this)),
      m_status(new QLabel(page)) {
    m_rxEditor->setTransmitterList(page->m_txList);
    SetControlId(m_status, IDC_STATIC_UPDATE);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    controls.layout->addWidget(m_status);

    // A new scan makes the last Update's outcome stale.
    connect(controls.scan, &QPushButton::clicked, m_status, &QLabel::clear);
    connect(controls.update, &QPushButton::clicked, this, &ScanPageCommands::OnBnClickedUpdate);
    connect(controls.txSetup, &QPushButton::clicked, this, &ScanPageCommands::OnBnClickedTxSetup);
    connect(controls.rxSetup, &QPushButton::clicked, this, &ScanPageCommands::OnBnClickedRxSetup);

    // The mode combo reports its close-up through its popup hiding; the chosen entry is set
    // only after that, so the handler is queued behind it.
    m_modePopup = page->m_cmbMode->view()->window();
    m_modePopup->installEventFilter(this);

    connect(m_runner, &RoutingUpdateRunner::started, this, [this](int planned) {
        m_controls.progress->setRange(0, std::max(planned, 1));
        m_controls.progress->setValue(0);
        m_status->setText(QStringLiteral("Update: sending %1 commands...").arg(planned));
    });
    connect(m_runner, &RoutingUpdateRunner::progress, this, [this](int sent, int failed) {
        m_controls.progress->setValue(std::min(sent, m_controls.progress->maximum()));
        m_status->setText(QStringLiteral("Update: %1 sent, %2 failed...").arg(sent).arg(failed));
    });
    connect(m_runner, &RoutingUpdateRunner::failuresFound, this,
            [this](const QHash<QString, QString>& tx, const QHash<QString, QString>& rx) {
                m_page->m_txList->listModel()->setFailures(tx);
                m_page->m_rxList->listModel()->setFailures(rx);
            });
    connect(m_runner, &RoutingUpdateRunner::finished, this, [this](const QString& summary, bool ok) {
        // The rows are what the devices hold now; a tab switch may show the tables again.
        if (ok) {
            m_page->m_txList->listModel()->setEdited(false);
            m_page->m_rxList->listModel()->setEdited(false);
        }
        m_controls.progress->setValue(0);
        m_status->setText(summary);
        QPalette palette = m_page->palette();
        if (!ok) palette.setColor(QPalette::WindowText, Qt::darkRed);
        m_status->setPalette(palette);
        setButtonsEnabled(true);
        Q_EMIT updateFinished(summary, ok);
    });
}

ScanPageCommands::~ScanPageCommands() {
    if (m_modePopup) m_modePopup->removeEventFilter(this);
}

bool ScanPageCommands::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_modePopup && event->type() == QEvent::Hide)
        QMetaObject::invokeMethod(this, &ScanPageCommands::OnSelectMode, Qt::QueuedConnection);
    return false;
}

void ScanPageCommands::setButtonsEnabled(bool enabled) {
    for (QPushButton* button : {m_controls.scan, m_controls.update, m_controls.txSetup, m_controls.rxSetup})
        button->setEnabled(enabled);
}

void ScanPageCommands::OnBnClickedUpdate() {
    if (m_runner->running() || m_page->scanning()) return;
    setButtonsEnabled(false);
    m_status->setPalette(m_page->palette());
    m_runner->start(*m_page->m_txList->listModel(), *m_page->m_rxList->listModel());
}

void ScanPageCommands::OnSelectMode() {
    const QString text = m_page->m_cmbMode->currentText();
    if (text.isEmpty()) return;
    const StoreStatus status =
        LoadStoredMode(m_page->m_modeStore, text.toStdString(), *m_page->m_txList, *m_page->m_rxList);
    if (status != StoreStatus::Ok)
        ShowOk(QStringLiteral("warning"), QStringLiteral("mode not loaded: %1; the lists are as they were")
                                              .arg(QString::fromLatin1(StoreStatusText(status))));
}

void ScanPageCommands::openSetupIp(int isTx) {
    m_page->runFollowingTables([this, isTx] {
        IpSetupDialog setupIp(m_page->window());
        setupIp.setDeviceKind(isTx);
        setupIp.DoModal();
    });
}

void ScanPageCommands::OnBnClickedTxSetup() { openSetupIp(1); }
void ScanPageCommands::OnBnClickedRxSetup() { openSetupIp(0); }

void ScanPageCommands::shutdown() { m_runner->wait(); }
