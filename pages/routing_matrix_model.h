// The Fleet tab's routing matrix: receivers as rows, transmitters as columns, over the fleet
// filter (the same filter box applies). A cell is marked where the receiver's group id is the
// transmitter's; staged routes ("Take" mode) show as pending until applied, failed receivers are
// marked. One model, no widget per cell: 256 × 2048 is a lookup per painted cell.
#pragma once
#include <QAbstractTableModel>
#include <string>
#include <unordered_map>
#include <vector>

class FleetFilterModel;
class FleetModel;

class RoutingMatrixModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Role { RoutedRole = Qt::UserRole + 1, PendingRole };

    RoutingMatrixModel(FleetModel* fleet, FleetFilterModel* filter, QObject* parent = nullptr);

    // The receiver of a row and the transmitter of a column, as fleet model rows.
    int receiverRow(int row) const { return m_rx[static_cast<size_t>(row)]; }
    int transmitterRow(int column) const { return m_tx[static_cast<size_t>(column)]; }
    // The transmitter's group id the receiver would take.
    int groupOfColumn(int column) const;

    // "Take" mode: a route waiting to be applied, by receiver MAC.
    void stage(const std::string& rxMac, int groupId);
    void clearStaged();
    const std::unordered_map<std::string, int>& staged() const { return m_staged; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    void rebuild();

    FleetModel* m_fleet;
    FleetFilterModel* m_filter;
    std::vector<int> m_rx, m_tx;  // fleet model rows, in the filter's order
    std::unordered_map<std::string, int> m_staged;
};
