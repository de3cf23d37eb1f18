// The Fleet tab's routing matrix: receivers as rows, transmitters as columns, over the fleet
// filter (the same filter box applies). A filter that matches no transmitter (a receiver's name)
// keeps every transmitter, so what was found can still be routed. A cell is marked where the
// receiver's group id is the
// transmitter's; staged routes ("Take" mode) show as pending until applied, failed receivers are
// marked. One model, no widget per cell: 256 × 2048 is a lookup per painted cell.
// A transmitter dragged from its column header drops onto a receiver's cell (the view's own drop
// handling); the page decides which receivers that routes.
#pragma once
#include <QAbstractTableModel>
#include <string>
#include <unordered_map>
#include <vector>

class FleetFilterModel;
class FleetModel;
class QMimeData;

class RoutingMatrixModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Role { RoutedRole = Qt::UserRole + 1, PendingRole };
    // A dragged transmitter: its MAC, so a drop finds it even if rows moved meanwhile.
    static constexpr const char* kTransmitterMime = "application/x-corvane-transmitter";

    RoutingMatrixModel(FleetModel* fleet, FleetFilterModel* filter, QObject* parent = nullptr);

    // The receiver of a row and the transmitter of a column, as fleet model rows.
    int receiverRow(int row) const { return m_rx[static_cast<size_t>(row)]; }
    int transmitterRow(int column) const { return m_tx[static_cast<size_t>(column)]; }
    // The transmitter's group id the receiver would take.
    int groupOfColumn(int column) const;
    // What the filter leaves out: "Matrix: 1 of 3 receivers; all 2 transmitters (the filter
    // matches none)".
    QString coverageText() const;

    // "Take" mode: a route waiting to be applied, by receiver MAC.
    void stage(const std::string& rxMac, int groupId);
    void clearStaged();
    const std::unordered_map<std::string, int>& staged() const { return m_staged; }

    // What dragging the transmitter of a column carries; the caller owns it.
    QMimeData* transmitterData(int column) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    Qt::DropActions supportedDropActions() const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

Q_SIGNALS:
    // A transmitter was dropped onto the receiver of this matrix row.
    void transmitterDropped(int row, int groupId);

private:
    void rebuild();
    void axesChanged();
    void hold();
    void release();
    void fleetRowsChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight);
    // The fleet row of the transmitter a drag carries; -1 when it is none (any more).
    int droppedTransmitter(const QMimeData* data) const;
    // For screen readers: "receiver Lobby, routed to Stage"; "transmitter Stage, group 2".
    QString receiverAccessibleText(int row) const;
    QString transmitterAccessibleText(int column) const;

    FleetModel* m_fleet;
    FleetFilterModel* m_filter;
    std::vector<int> m_rx, m_tx;  // fleet model rows, in the filter's order
    std::vector<int> m_place;     // fleet model row -> its matrix row or column; -1: not shown
    int m_fleetRx = 0, m_fleetTx = 0;
    bool m_everyTransmitter = false;  // the filter matched no transmitter: all are shown
    int m_held = 0;                   // bulk changes under way
    bool m_resetting = false;         // a reset begun inside one, ended at its end
    std::unordered_map<std::string, int> m_staged;
};
