// The routing matrix's view: a click on a cell routes (the page listens to clicked), receivers are
// picked by their names in the row header, and a transmitter's column header drags onto them.
#pragma once
#include <QPoint>
#include <QTableView>
#include <vector>

class RoutingMatrixModel;

class RoutingMatrixView : public QTableView {
    Q_OBJECT
public:
    explicit RoutingMatrixView(QWidget* parent = nullptr);

    void setMatrix(RoutingMatrixModel* matrix);
    // The matrix rows picked by their names, ascending.
    std::vector<int> selectedReceiverRows() const;

protected:
    // Cell clicks route; they must not also pick rows, or Ctrl-click would route what it picks.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    RoutingMatrixModel* m_matrix = nullptr;
    int m_pressedColumn = -1;
    QPoint m_pressedAt;
};
