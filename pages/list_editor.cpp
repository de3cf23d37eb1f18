#include "list_editor.h"

#include <QMouseEvent>

#include "change_name_dialog.h"
#include "close_up_combo.h"
#include "control_id.h"
#include "services.h"

namespace {
constexpr int kDeviceIdColumn = 0;
constexpr int kGroupIdColumn = 2;
}  // namespace

CListEditor::CListEditor(DeviceListView* list, int comboId, QObject* parent)
    : QObject(parent), m_list(list), m_viewport(list->viewport()), m_comboId(comboId) {
    m_viewport->installEventFilter(this);
}

bool CListEditor::eventFilter(QObject* watched, QEvent* event) {
    // Compared before anything else: the list may be half destroyed when its viewport's last
    // events arrive.
    const auto type = event->type();
    if (type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick) return false;
    if (watched != m_viewport) return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const QModelIndex index = m_list->indexAt(mouse->position().toPoint());
    const int row = index.isValid() ? index.row() : -1;
    const int column = index.isValid() ? index.column() : m_list->columnAt(mouse->position().toPoint().x());
    if (type == QEvent::MouseButtonRelease)
        OnNMClickList1(row, column);
    else
        OnNMDblclkList(row, column);
    return false;
}

void CListEditor::createCombo() {
    m_needSave = true;
    m_combo = new CCloseUpComboBox(m_list->viewport());
    SetControlId(m_combo, m_comboId);
    m_combo->setMaxVisibleItems(12);
    m_combo->hide();
    connect(m_combo, &CCloseUpComboBox::closedUp, this, &CListEditor::OnCbnCloseUp);
}

void CListEditor::fillChoices(int row, int column) {
    QStringList held;
    // Transmitters must keep distinct ids and channels; receivers may share them.
    if (m_list->kind() == DeviceListKind::Tx)
        for (int other = 0; other < m_list->itemCount(); ++other)
            if (other != row) held.append(m_list->itemText(other, column));
    QStringList choices;
    for (int value = 0; value < kChoiceCount; ++value) {
        const QString text = QString::number(value);
        if (!held.contains(text)) choices.append(text);
    }
    m_combo->addItems(choices);
}

void CListEditor::OnNMClickList1(int row, int column) {
    if (row < 0) {
        if (m_needSave && m_combo) m_list->listModel()->setItemText(m_comboRow, m_comboColumn, m_combo->currentText());
        if (m_combo) m_combo->hide();
        return;
    }
    if (column != kDeviceIdColumn && column != kGroupIdColumn) return;
    m_comboRow = row;
    m_comboColumn = column;
    if (!m_combo) {
        createCombo();
        fillChoices(row, column);
    } else if (m_list->kind() == DeviceListKind::Tx) {
        m_combo->clear();
        fillChoices(row, column);
    }
    m_combo->setFont(m_list->font());

    const QModelIndex cell = m_list->listModel()->index(row, column);
    m_list->scrollTo(cell);
    const QString current = m_list->itemText(row, column);
    const QRect rect = m_list->visualRect(cell);
    const int height = m_combo->sizeHint().height();
    m_combo->setGeometry(rect.left(), rect.top() + (rect.height() - height) / 2, m_list->columnWidth(column), height);
    m_combo->show();
    m_combo->raise();
    m_combo->setFocus();

    m_combo->setCurrentIndex(0);
    const int match = m_combo->findText(current, Qt::MatchExactly);
    if (match >= 0) m_combo->setCurrentIndex(match);
    m_combo->showPopup();
    m_list->listModel()->setItemText(row, column, QString());
}

void CListEditor::OnCbnCloseUp() {
    if (!m_combo) return;
    m_list->listModel()->setItemText(m_comboRow, m_comboColumn, m_combo->currentText());
    m_combo->hide();
}

void CListEditor::OnNMDblclkList(int row, int column) {
    if (row < 0 || row >= m_list->itemCount() || column != kNameColumn) return;
    m_nameRow = row;
    m_nameColumn = column;
    IPTV_CHANGE_NAME rename(m_list->window());
    rename.setName(m_list->itemText(row, column));
    if (rename.DoModal() != CModalDialog::kIdOk) return;
    m_list->listModel()->setItemText(m_nameRow, m_nameColumn, rename.getName());
    IptvLog("change name , name is %s \n", rename.getName().toUtf8().constData());
}
