#include "routing_matrix_view.h"

#include <QApplication>
#include <QDrag>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionHeader>
#include <algorithm>

#include "routing_matrix_model.h"

namespace {

// Fusion clips a header's text instead of eliding it: long device names end in "…" here.
class ElidedHeader : public QHeaderView {
public:
    ElidedHeader(Qt::Orientation orientation, QWidget* parent) : QHeaderView(orientation, parent) {
        setSectionsClickable(true);
        setHighlightSections(true);
        setTextElideMode(Qt::ElideRight);
    }

protected:
    void initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const override {
        QHeaderView::initStyleOptionForIndex(option, logicalIndex);
        const int margin = style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, this);
        const int room = orientation() == Qt::Horizontal ? sectionSize(logicalIndex) : viewport()->width();
        // Picked sections are drawn bold: leave room for that too.
        option->text = option->fontMetrics.elidedText(option->text, textElideMode(), std::max(room - 3 * margin, 0));
    }
};

}  // namespace

RoutingMatrixView::RoutingMatrixView(QWidget* parent) : QTableView(parent) {
    setHorizontalHeader(new ElidedHeader(Qt::Horizontal, this));
    setVerticalHeader(new ElidedHeader(Qt::Vertical, this));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Drops land on a cell, never between rows.
    setDragDropMode(QAbstractItemView::DropOnly);
    setDragDropOverwriteMode(true);
    setDefaultDropAction(Qt::CopyAction);
    setAcceptDrops(true);
    horizontalHeader()->setDefaultSectionSize(72);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->viewport()->installEventFilter(this);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMaximumWidth(160);
    // Compact rows: more receivers in sight.
    verticalHeader()->setMinimumSectionSize(fontMetrics().height() + 6);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
}

void RoutingMatrixView::setMatrix(RoutingMatrixModel* matrix) {
    m_matrix = matrix;
    setModel(matrix);
}

std::vector<int> RoutingMatrixView::selectedReceiverRows() const {
    std::vector<int> rows;
    if (!selectionModel()) return rows;
    for (const QModelIndex& index : selectionModel()->selectedRows()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

QItemSelectionModel::SelectionFlags RoutingMatrixView::selectionCommand(const QModelIndex& index,
                                                                        const QEvent* event) const {
    if (event && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove ||
                  event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonDblClick))
        return QItemSelectionModel::NoUpdate;
    return QTableView::selectionCommand(index, event);
}

bool RoutingMatrixView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != horizontalHeader()->viewport() || !m_matrix) return QTableView::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        m_pressedColumn =
            mouse->button() == Qt::LeftButton ? horizontalHeader()->logicalIndexAt(mouse->position().toPoint()) : -1;
        m_pressedAt = mouse->position().toPoint();
    } else if (event->type() == QEvent::MouseMove && m_pressedColumn >= 0) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (!(mouse->buttons() & Qt::LeftButton)) {
            m_pressedColumn = -1;
        } else if ((mouse->position().toPoint() - m_pressedAt).manhattanLength() >= QApplication::startDragDistance()) {
            const int column = m_pressedColumn;
            m_pressedColumn = -1;
            if (column < m_matrix->columnCount()) {
                auto* drag = new QDrag(this);
                drag->setMimeData(m_matrix->transmitterData(column));
                drag->exec(Qt::CopyAction);
            }
            return true;
        }
    } else if (event->type() == QEvent::MouseButtonRelease) {
        m_pressedColumn = -1;
    }
    return QTableView::eventFilter(watched, event);
}
