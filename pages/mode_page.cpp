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

ModePage::ModePage(const std::string& modeStorePath, QWidget* parent)
    : PropertyPage(QStringLiteral("Pre edit mode"), parent),
      m_txList(new DeviceListView(DeviceListKind::Tx, this)),
      m_rxList(new DeviceListView(DeviceListKind::Rx, this)),
      m_cmbMode(new CloseUpComboBox(this)),
      m_modeStore(modeStorePath),
      m_modeName(QString::fromLatin1(kNewModeName)),
      m_txEditor(new ListEditor(m_txList, IDC_COMBO_LIST_TX, this)),
      m_rxEditor(new ListEditor(m_rxList, IDC_COMBO_LIST_RX, this)) {
    m_rxEditor->setTransmitterList(m_txList);
    setWindowIcon(AppIcon());
    buildLayout();
    connect(m_cmbMode, &CloseUpComboBox::closedUp, this, &ModePage::OnSelectMode);
}

ModePage::~ModePage() = default;

void ModePage::buildLayout() {
    auto* txBox = new QGroupBox(QStringLiteral("Tx Device"), this);
    SetControlId(txBox, IDC_STATIC_TX);
    SetControlId(m_txList, IDC_LIST_TX);
    (new QVBoxLayout(txBox))->addWidget(m_txList);
    auto* rxBox = new QGroupBox(QStringLiteral("Rx Device"), this);
    SetControlId(rxBox, IDC_STATIC_RX);
    SetControlId(m_rxList, IDC_LIST_RX);
    (new QVBoxLayout(rxBox))->addWidget(m_rxList);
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
    connect(m_saveMode, &QPushButton::clicked, this, &ModePage::OnBnClickedSaveMode);
    m_delMode = new QPushButton(QStringLiteral("DEL MODE"), this);
    SetControlId(m_delMode, IDC_BUTTON_DEL_MODE);
    connect(m_delMode, &QPushButton::clicked, this, &ModePage::OnBnClickedDelMode);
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

bool ModePage::OnInitDialog() {
    IptvLog("mode OnInitDialog\n");
    return true;
}

bool ModePage::OnSetActive() {
    // Edits not saved yet stay, with the mode they belong to.
    if (m_txList->listModel()->edited() || m_rxList->listModel()->edited()) {
        initCmbModeList(m_modeName);
        return true;
    }
    resetToTables();
    return true;
}

void ModePage::resetToTables() {
    initCListCtrl();
    showModeName(QString::fromLatin1(kNewModeName));
    m_delMode->setEnabled(false);
    initCmbModeList(m_modeName);
}

void ModePage::showModeName(const QString& name) {
    m_modeName = name;
    m_modeNameLabel->setText(name);
}

void ModePage::initCListCtrl() {
    setupListColumns();
    m_rxList->listModel()->setRows(DeviceTableRows(false));
    m_txList->listModel()->setRows(DeviceTableRows(true));
}

void ModePage::setupListColumns() {
    m_txList->setupColumns();
    m_rxList->setupColumns();
}

void ModePage::initCmbModeList(const QString& selectName) {
    m_cmbMode->clear();
    std::vector<std::string> names;
    m_modeStore.readXmlModeNames(names);
    int selected = -1;
    for (const std::string& name : names) {
        const QString text = QString::fromStdString(name);
        m_cmbMode->addItem(text);
        if (text == selectName) selected = m_cmbMode->count() - 1;
    }
    m_cmbMode->setCurrentIndex(selected);
}

void ModePage::OnSelectMode() {
    const QString text = m_cmbMode->currentText();
    if (text.isEmpty()) return;
    const StoreStatus status = LoadStoredMode(m_modeStore, text.toStdString(), *m_txList, *m_rxList);
    if (status != StoreStatus::Ok) {
        ShowOk(Warning(), QStringLiteral("mode not loaded: %1; the lists are as they were")
                              .arg(QString::fromLatin1(StoreStatusText(status))));
        return;
    }
    showModeName(text);
    m_delMode->setEnabled(true);
    // A stored mode as it was stored: nothing of the user's to keep yet.
    m_txList->listModel()->setEdited(false);
    m_rxList->listModel()->setEdited(false);
}

void ModePage::OnBnClickedSaveMode() {
    SaveModeDialog dialog(m_modeStore.path(), this);
    dialog.setName(m_modeName);
    if (dialog.DoModal() != ModalDialog::kIdOk) return;

    const QString name = dialog.getName();
    const DeviceListStoreView tx(*m_txList->listModel());
    const DeviceListStoreView rx(*m_rxList->listModel());
    // One write both removes the old mode and adds the new one: a failed write keeps the old one.
    const StoreStatus status = dialog.replacesStoredMode() ? m_modeStore.replaceXmlModeNode(name.toStdString(), tx, rx)
                                                           : m_modeStore.addXmlModeNode(name.toStdString(), tx, rx);
    if (status != StoreStatus::Ok) {
        IptvLog("mode %s not saved: %s\n", name.toUtf8().constData(), StoreStatusText(status));
        ShowOk(Warning(), QStringLiteral("mode not saved: %1").arg(QString::fromLatin1(StoreStatusText(status))));
        return;
    }
    showModeName(name);
    m_delMode->setEnabled(true);
    initCmbModeList(m_modeName);
    m_txList->listModel()->setEdited(false);
    m_rxList->listModel()->setEdited(false);
    IptvLog("mode name , name is %s \n", m_modeName.toUtf8().constData());
}

void ModePage::OnBnClickedDelMode() {
    if (ShowOkCancel(Warning(), QStringLiteral("are you sure delete ") + m_modeName +
                                    QStringLiteral("\nOK removes mode ") + m_modeName +
                                    QStringLiteral(" from the mode file; the devices are not changed.")) !=
        ModalDialog::kIdOk) {
        IptvLog("del mod cancle\n");
        return;
    }
    const StoreStatus status = m_modeStore.removeXmlModeNode(m_modeName.toStdString());
    // A name the store no longer holds is as good as deleted.
    if (status != StoreStatus::Ok && status != StoreStatus::NotFound) {
        IptvLog("mode %s not deleted: %s\n", m_modeName.toUtf8().constData(), StoreStatusText(status));
        ShowOk(Warning(), QStringLiteral("mode not deleted: %1").arg(QString::fromLatin1(StoreStatusText(status))));
        return;
    }
    resetToTables();
}
