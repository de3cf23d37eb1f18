#include "list_editor.h"

#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include "base/services.h"
#include "close_up_combo.h"
#include "control_id.h"
#include "rename_dialog.h"

namespace {
constexpr int kDeviceIdColumn = 0;
constexpr int kGroupIdColumn = 2;
constexpr int kVisibleChoices = 12;
// Digits typed within this time make one number.
constexpr qint64 kTypeAheadMs = 1000;
}  // namespace

ListEditor::ListEditor(DeviceListView* list, int comboId, QObject* parent)
    : QObject(parent), m_list(list), m_viewport(list->viewport()), m_comboId(comboId) {
    m_viewport->installEventFilter(this);
}

bool ListEditor::eventFilter(QObject* watched, QEvent* event) {
    // Compared before anything else: the list may be half destroyed when its viewport's last
    // events arrive.
    const auto type = event->type();
    if (type == QEvent::KeyPress && m_combo && (watched == m_combo || watched == m_combo->view())) {
        const QString text = static_cast<QKeyEvent*>(event)->text();
        if (text.size() == 1 && text[0].isDigit()) return typeAhead(text);
        return false;
    }
    if (type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick) return false;
    if (watched != m_viewport) return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const QModelIndex index = m_list->indexAt(mouse->position().toPoint());
    const int row = index.isValid() ? index.row() : -1;
    const int column = index.isValid() ? index.column() : m_list->columnAt(mouse->position().toPoint().x());
    if (type == QEvent::MouseButtonRelease)
        OnListClicked(row, column);
    else
        OnListDoubleClicked(row, column);
    return false;
}

void ListEditor::createCombo() {
    m_needSave = true;
    m_combo = new CloseUpComboBox(m_list->viewport());
    SetControlId(m_combo, m_comboId);
    m_combo->setMaxVisibleItems(kVisibleChoices);
    // A list under the cell that honours the row limit, in every style.
    m_combo->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
    m_combo->installEventFilter(this);
    m_combo->view()->installEventFilter(this);
    m_combo->hide();
    connect(m_combo, &CloseUpComboBox::closedUp, this, &ListEditor::OnComboClosed);
}

void ListEditor::fillChoices(int row, int column) {
    QStringList held;
    // Transmitters must keep distinct ids and channels; receivers may share them.
    if (m_list->kind() == DeviceListKind::Tx)
        for (int other = 0; other < m_list->itemCount(); ++other)
            if (other != row) held.append(m_list->itemText(other, column));
    // A receiver's channel is a transmitter's: name it, and mark numbers no transmitter has.
    const bool channel = m_list->kind() == DeviceListKind::Rx && column == kGroupIdColumn && m_transmitters;
    QHash<int, QStringList> names;
    if (channel)
        for (int tx = 0; tx < m_transmitters->itemCount(); ++tx) {
            bool ok = false;
            const int value = m_transmitters->itemText(tx, kGroupIdColumn).toInt(&ok);
            if (ok) names[value].append(m_transmitters->itemText(tx, kNameColumn));
        }
    m_combo->clear();
    for (int value = 0; value < kChoiceCount; ++value) {
        const QString number = QString::number(value);
        if (held.contains(number)) continue;
        if (!channel) {
            m_combo->addItem(number, number);
            continue;
        }
        if (names.contains(value)) {
            m_combo->addItem(number + QStringLiteral(" \u2014 ") + names[value].join(QStringLiteral(", ")), number);
            continue;
        }
        m_combo->addItem(number, number);
        const int index = m_combo->count() - 1;
        m_combo->setItemData(index, QColor(Qt::gray), Qt::ForegroundRole);
        m_combo->setItemData(index, QStringLiteral("No transmitter has %1").arg(value), Qt::ToolTipRole);
    }
}

bool ListEditor::typeAhead(const QString& digit) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now - m_typedAt > kTypeAheadMs || m_typed.size() >= 2) m_typed.clear();
    m_typedAt = now;
    m_typed += digit;
    int match = m_combo->findData(QString::number(m_typed.toInt()));
    if (match < 0 && m_typed.size() > 1) {
        m_typed = digit;
        match = m_combo->findData(QString::number(digit.toInt()));
    }
    if (match >= 0) {
        m_combo->setCurrentIndex(match);
        m_combo->view()->setCurrentIndex(m_combo->model()->index(match, 0));
    }
    return true;
}

void ListEditor::restoreView() {
    // Hiding the focused combo would hand the focus on and move the list's selection.
    m_list->setFocus(Qt::OtherFocusReason);
    if (m_keptCurrent.isValid()) m_list->setCurrentIndex(m_keptCurrent);
    m_list->verticalScrollBar()->setValue(m_keptScroll);
}

void ListEditor::OnListClicked(int row, int column) {
    if (row < 0) {
        if (m_needSave && m_combo)
            m_list->listModel()->setItemText(m_comboRow, m_comboColumn, m_combo->currentData().toString());
        if (m_combo && m_combo->isVisible()) {
            restoreView();
            m_combo->hide();
        }
        return;
    }
    if (column != kDeviceIdColumn && column != kGroupIdColumn) return;
    m_comboRow = row;
    m_comboColumn = column;
    if (!m_combo) createCombo();
    fillChoices(row, column);
    m_combo->setFont(m_list->font());
    m_typed.clear();

    const QModelIndex cell = m_list->listModel()->index(row, column);
    m_list->scrollTo(cell);
    m_keptCurrent = m_list->currentIndex().isValid() ? QPersistentModelIndex(m_list->currentIndex())
                                                     : QPersistentModelIndex(m_list->listModel()->index(row, 0));
    m_keptScroll = m_list->verticalScrollBar()->value();
    const QString current = m_list->itemText(row, column);
    const QRect rect = m_list->visualRect(cell);
    const int height = m_combo->sizeHint().height();
    m_combo->setGeometry(rect.left(), rect.top() + (rect.height() - height) / 2, m_list->columnWidth(column), height);
    m_combo->show();
    m_combo->raise();
    m_combo->setFocus();

    m_combo->setCurrentIndex(0);
    const int match = m_combo->findData(current);
    if (match >= 0) m_combo->setCurrentIndex(match);
    m_combo->showPopup();
    m_list->listModel()->setItemText(row, column, QString());
}

void ListEditor::OnComboClosed() {
    if (!m_combo) return;
    m_list->listModel()->setItemText(m_comboRow, m_comboColumn, m_combo->currentData().toString());
    restoreView();
    m_combo->hide();
}

void ListEditor::OnListDoubleClicked(int row, int column) {
    if (row < 0 || row >= m_list->itemCount() || column != kNameColumn) return;
    m_nameRow = row;
    m_nameColumn = column;
    RenameDialog rename(m_list->window());
    rename.setName(m_list->itemText(row, column));
    if (rename.DoModal() != ModalDialog::kIdOk) return;
    m_list->listModel()->setItemText(m_nameRow, m_nameColumn, rename.getName());
    IptvLog("change name , name is %s \n", rename.getName().toUtf8().constData());
}
