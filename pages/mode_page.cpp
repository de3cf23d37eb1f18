#include "mode_page.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <vector>

#include "app_icon.h"
#include "base/services.h"
#include "close_up_combo.h"
#include "commands/device_table.h"
#include "control_id.h"
#include "list_editor.h"
#include "message_dialogs.h"
#include "save_mode_dialog.h"

namespace {

QString Warning() { return QStringLiteral("warning"); }

}  // namespace

CTessalineDlg_MODE::CTessalineDlg_MODE(const std::string& modeStorePath, QWidget* parent)
    : CPropertyPage(QStringLiteral("Pre edit mode"), parent),
      m_List_Tx(new DeviceListView(DeviceListKind::Tx, this)),
      m_List_Rx(new DeviceListView(DeviceListKind::Rx, this)),
      m_cmbMode(new CloseUpComboBox(this)),
      m_xml_Parse(modeStorePath),
      m_modeName(QString::fromLatin1(kNewModeName)),
      m_txEditor(new ListEditor(m_List_Tx, IDC_COMBO_LIST_TX, this)),
      m_rxEditor(new ListEditor(m_List_Rx, IDC_COMBO_LIST_RX, this)) {
    m_rxEditor->setTransmitterList(m_List_Tx);
    setWindowIcon(AppIcon());
    buildLayout();
    connect(m_cmbMode, &CloseUpComboBox::closedUp, this, &CTessalineDlg_MODE::OnSelectMode);
}

CTessalineDlg_MODE::~CTessalineDlg_MODE() = default;

void CTessalineDlg_MODE::buildLayout() {
    auto* txBox = new QGroupBox(QStringLiteral("Tx Device"), this);
    SetControlId(txBox, IDC_STATIC_TX);
    SetControlId(m_List_Tx, IDC_LIST_TX);
    (new QVBoxLayout(txBox))->addWidget(m_List_Tx);
    auto* rxBox = new QGroupBox(QStringLiteral("Rx Device"), this);
    SetControlId(rxBox, IDC_STATIC_RX);
    SetControlId(m_List_Rx, IDC_LIST_RX);
    (new QVBoxLayout(rxBox))->addWidget(m_List_Rx);
    auto* lists = new QHBoxLayout;
    lists->addWidget(txBox, 1);
    lists->addWidget(rxBox, 1);

    m_modeNameLabel = new QLabel(QStringLiteral("Static"), this);
    SetControlId(m_modeNameLabel, IDC_STATIC_MODE_NAME);
    m_modeNameLabel->setTextFormat(Qt::PlainText);
    m_modeNameLabel->setMinimumWidth(m_modeNameLabel->fontMetrics().horizontalAdvance(QString(20, QLatin1Char('M'))));
    QFont bold = m_modeNameLabel->font();
    bold.setBold(true);
    m_modeNameLabel->setFont(bold);
    m_saveMode = new QPushButton(QStringLiteral("SAVE MODE"), this);
    SetControlId(m_saveMode, IDC_BUTTON_SAVE_MODE);
    connect(m_saveMode, &QPushButton::clicked, this, &CTessalineDlg_MODE::OnBnClickedSaveMode);
    m_delMode = new QPushButton(QStringLiteral("DEL MODE"), this);
    SetControlId(m_delMode, IDC_BUTTON_DEL_MODE);
    connect(m_delMode, &QPushButton::clicked, this, &CTessalineDlg_MODE::OnBnClickedDelMode);
    SetControlId(m_cmbMode, IDC_COMBO_MODE);
    m_cmbMode->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_cmbMode->setMinimumContentsLength(16);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel(QStringLiteral("Current Mode Name:"), this));
    bottom->addWidget(m_modeNameLabel);
    bottom->addStretch(1);
    bottom->addWidget(new QLabel(QStringLiteral("Select Mode:"), this));
    bottom->addWidget(m_cmbMode);
    bottom->addSpacing(12);
    bottom->addWidget(m_saveMode);
    bottom->addWidget(m_delMode);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(lists, 1);
    layout->addLayout(bottom);
}

bool CTessalineDlg_MODE::OnInitDialog() {
    IptvLog("mode OnInitDialog\n");
    return true;
}

bool CTessalineDlg_MODE::OnSetActive() {
    // Edits not saved yet stay, with the mode they belong to.
    if (m_List_Tx->listModel()->edited() || m_List_Rx->listModel()->edited()) {
        initCmbModeList(m_modeName);
        return true;
    }
    resetToTables();
    return true;
}

void CTessalineDlg_MODE::resetToTables() {
    initCListCtrl();
    showModeName(QString::fromLatin1(kNewModeName));
    m_delMode->setEnabled(false);
    initCmbModeList(m_modeName);
}

void CTessalineDlg_MODE::showModeName(const QString& name) {
    m_modeName = name;
    m_modeNameLabel->setText(name);
}

void CTessalineDlg_MODE::initCListCtrl() {
    setupListColumns();
    m_List_Rx->listModel()->setRows(DeviceTableRows(false));
    m_List_Tx->listModel()->setRows(DeviceTableRows(true));
}

void CTessalineDlg_MODE::setupListColumns() {
    m_List_Tx->setupColumns();
    m_List_Rx->setupColumns();
}

void CTessalineDlg_MODE::initCmbModeList(const QString& selectName) {
    m_cmbMode->clear();
    std::vector<std::string> names;
    m_xml_Parse.readXmlModeNames(names);
    int selected = -1;
    for (const std::string& name : names) {
        const QString text = QString::fromStdString(name);
        m_cmbMode->addItem(text);
        if (text == selectName) selected = m_cmbMode->count() - 1;
    }
    m_cmbMode->setCurrentIndex(selected);
}

void CTessalineDlg_MODE::OnSelectMode() {
    const QString text = m_cmbMode->currentText();
    if (text.isEmpty()) return;
    const StoreStatus status = LoadStoredMode(m_xml_Parse, text.toStdString(), *m_List_Tx, *m_List_Rx);
    if (status != StoreStatus::Ok) {
        ShowOk(Warning(), QStringLiteral("mode not loaded: %1; the lists are as they were")
                              .arg(QString::fromLatin1(StoreStatusText(status))));
        return;
    }
    showModeName(text);
    m_delMode->setEnabled(true);
    // A stored mode as it was stored: nothing of the user's to keep yet.
    m_List_Tx->listModel()->setEdited(false);
    m_List_Rx->listModel()->setEdited(false);
}

void CTessalineDlg_MODE::OnBnClickedSaveMode() {
    QX_MODE_SAVE_NAME dialog(m_xml_Parse.path(), this);
    dialog.setName(m_modeName);
    if (dialog.DoModal() != ModalDialog::kIdOk) return;

    const QString name = dialog.getName();
    const DeviceListStoreView tx(*m_List_Tx->listModel());
    const DeviceListStoreView rx(*m_List_Rx->listModel());
    // One write both removes the old mode and adds the new one: a failed write keeps the old one.
    const StoreStatus status = dialog.replacesStoredMode() ? m_xml_Parse.replaceXmlModeNode(name.toStdString(), tx, rx)
                                                           : m_xml_Parse.addXmlModeNode(name.toStdString(), tx, rx);
    if (status != StoreStatus::Ok) {
        IptvLog("mode %s not saved: %s\n", name.toUtf8().constData(), StoreStatusText(status));
        ShowOk(Warning(), QStringLiteral("mode not saved: %1").arg(QString::fromLatin1(StoreStatusText(status))));
        return;
    }
    showModeName(name);
    m_delMode->setEnabled(true);
    initCmbModeList(m_modeName);
    m_List_Tx->listModel()->setEdited(false);
    m_List_Rx->listModel()->setEdited(false);
    IptvLog("mode name , name is %s \n", m_modeName.toUtf8().constData());
}

void CTessalineDlg_MODE::OnBnClickedDelMode() {
    if (ShowOkCancel(Warning(), QStringLiteral("are you sure delete ") + m_modeName +
                                    QStringLiteral("\nOK removes mode ") + m_modeName +
                                    QStringLiteral(" from the mode file; the devices are not changed.")) !=
        ModalDialog::kIdOk) {
        IptvLog("del mod cancle\n");
        return;
    }
    const StoreStatus status = m_xml_Parse.removeXmlModeNode(m_modeName.toStdString());
    // A name the store no longer holds is as good as deleted.
    if (status != StoreStatus::Ok && status != StoreStatus::NotFound) {
        IptvLog("mode %s not deleted: %s\n", m_modeName.toUtf8().constData(), StoreStatusText(status));
        ShowOk(Warning(), QStringLiteral("mode not deleted: %1").arg(QString::fromLatin1(StoreStatusText(status))));
        return;
    }
    resetToTables();
}
