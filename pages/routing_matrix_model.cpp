#include "routing_matrix_model.h"

#include <QBrush>
#include <QMimeData>
#include <algorithm>

#include "fleet_filter_model.h"
#include "fleet_model.h"
#include "window_wording.h"

namespace {

// The name, or the address of a device that has none.
QString ShownName(const DeviceRecord& d) {
    return QString::fromStdString(d.last.name.empty() ? d.last.ip : d.last.name);
}

}  // namespace

RoutingMatrixModel::RoutingMatrixModel(FleetModel* fleet, FleetFilterModel* filter, QObject* parent)
    : QAbstractTableModel(parent), m_fleet(fleet), m_filter(filter) {
    // Any change of the fleet's rows or the filter's order rebuilds the axes (a pass over the rows).
    // Inside a bulk change (a new filter, a batch of replies) the filter reports many ranges: the
    // axes are rebuilt once at its end, so a keystroke or a scan is one reset, not one per range.
    connect(m_filter, &QAbstractItemModel::modelReset, this, &RoutingMatrixModel::axesChanged);
    connect(m_filter, &QAbstractItemModel::layoutChanged, this, &RoutingMatrixModel::axesChanged);
    connect(m_filter, &QAbstractItemModel::rowsInserted, this, &RoutingMatrixModel::axesChanged);
    connect(m_filter, &QAbstractItemModel::rowsRemoved, this, &RoutingMatrixModel::axesChanged);
    connect(m_filter, &FleetFilterModel::bulkChangeStarted, this, &RoutingMatrixModel::hold);
    connect(m_filter, &FleetFilterModel::bulkChangeFinished, this, &RoutingMatrixModel::release);
    connect(m_fleet, &FleetModel::bulkChangeStarted, this, &RoutingMatrixModel::hold);
    connect(m_fleet, &FleetModel::bulkChangeFinished, this, &RoutingMatrixModel::release);
    // A new transmitter the filter hides still joins the columns when they are all shown.
    connect(m_fleet, &QAbstractItemModel::rowsInserted, this, &RoutingMatrixModel::axesChanged);
    connect(m_fleet, &QAbstractItemModel::dataChanged, this, &RoutingMatrixModel::fleetRowsChanged);
    rebuild();
}

void RoutingMatrixModel::rebuild() {
    m_rx.clear();
    m_tx.clear();
    m_place.assign(static_cast<size_t>(m_fleet->rowCount()), -1);
    for (int row = 0; row < m_filter->rowCount(); ++row) {
        const int source = m_filter->mapToSource(m_filter->index(row, 0)).row();
        if (source < 0 || source >= m_fleet->rowCount()) continue;
        std::vector<int>& axis = m_fleet->device(source).last.kind == DeviceKind::Tx ? m_tx : m_rx;
        m_place[static_cast<size_t>(source)] = static_cast<int>(axis.size());
        axis.push_back(source);
    }
    std::vector<int> transmitters;
    m_fleetRx = 0;
    for (int source = 0; source < m_fleet->rowCount(); ++source)
        if (m_fleet->device(source).last.kind == DeviceKind::Tx)
            transmitters.push_back(source);
        else
            ++m_fleetRx;
    m_fleetTx = static_cast<int>(transmitters.size());
    m_everyTransmitter = m_tx.empty() && !transmitters.empty();
    if (!m_everyTransmitter) return;
    std::stable_sort(transmitters.begin(), transmitters.end(),
                     [this](int a, int b) { return m_fleet->device(a).number < m_fleet->device(b).number; });
    m_tx = std::move(transmitters);
    for (size_t column = 0; column < m_tx.size(); ++column)
        m_place[static_cast<size_t>(m_tx[column])] = static_cast<int>(column);
}

QString RoutingMatrixModel::coverageText() const {
    const auto part = [](int shown, int total, const char* one, const char* many) {
        return shown == total ? Counted(total, one, many)
                              : QStringLiteral("%1 of ").arg(shown) + Counted(total, one, many);
    };
    const QString transmitters = m_everyTransmitter
                                     ? QStringLiteral("all ") + Counted(m_fleetTx, "transmitter", "transmitters") +
                                           QStringLiteral(" (the filter matches none)")
                                     : part(columnCount(), m_fleetTx, "transmitter", "transmitters");
    return QStringLiteral("Matrix: ") + part(rowCount(), m_fleetRx, "receiver", "receivers") + QStringLiteral("; ") +
           transmitters;
}

void RoutingMatrixModel::axesChanged() {
    if (m_held > 0) {
        if (!m_resetting) beginResetModel();
        m_resetting = true;
        return;
    }
    beginResetModel();
    rebuild();
    endResetModel();
}

void RoutingMatrixModel::hold() { ++m_held; }

void RoutingMatrixModel::release() {
    if (m_held == 0 || --m_held > 0 || !m_resetting) return;
    m_resetting = false;
    rebuild();
    endResetModel();
}

void RoutingMatrixModel::fleetRowsChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight) {
    // Inside a reset the views read everything again anyway.
    if (m_resetting || rowCount() == 0 || columnCount() == 0) return;
    int firstRx = -1, lastRx = -1, firstTx = -1, lastTx = -1;
    for (int source = topLeft.row(); source <= bottomRight.row(); ++source) {
        const int at = source < static_cast<int>(m_place.size()) ? m_place[static_cast<size_t>(source)] : -1;
        if (at < 0) continue;
        const bool tx = m_fleet->device(source).last.kind == DeviceKind::Tx;
        // The axes hold what the fleet had: a row that changed kind is sorted out by the next rebuild.
        if (at >= (tx ? columnCount() : rowCount()) || (tx ? m_tx : m_rx)[static_cast<size_t>(at)] != source) continue;
        int& first = tx ? firstTx : firstRx;
        int& last = tx ? lastTx : lastRx;
        first = first < 0 ? at : std::min(first, at);
        last = std::max(last, at);
    }
    if (firstRx >= 0) {
        Q_EMIT dataChanged(index(firstRx, 0), index(lastRx, columnCount() - 1));
        Q_EMIT headerDataChanged(Qt::Vertical, firstRx, lastRx);
    }
    // A transmitter's group decides its whole column.
    if (firstTx >= 0) {
        Q_EMIT dataChanged(index(0, firstTx), index(rowCount() - 1, lastTx));
        Q_EMIT headerDataChanged(Qt::Horizontal, firstTx, lastTx);
    }
}

int RoutingMatrixModel::groupOfColumn(int column) const { return m_fleet->device(transmitterRow(column)).last.groupId; }

void RoutingMatrixModel::stage(const std::string& rxMac, int groupId) {
    m_staged[rxMac] = groupId;
    const int fleetRow = m_fleet->rowOf(rxMac);
    if (fleetRow < 0 || fleetRow >= static_cast<int>(m_place.size())) return;
    const int row = m_place[static_cast<size_t>(fleetRow)];
    if (row >= 0 && row < rowCount() && m_rx[static_cast<size_t>(row)] == fleetRow && columnCount() > 0)
        Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void RoutingMatrixModel::clearStaged() {
    m_staged.clear();
    if (rowCount() > 0 && columnCount() > 0) Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

int RoutingMatrixModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rx.size());
}

int RoutingMatrixModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_tx.size());
}

QVariant RoutingMatrixModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const DeviceRecord& rx = m_fleet->device(receiverRow(index.row()));
    const int group = groupOfColumn(index.column());
    const auto staged = m_staged.find(rx.last.mac);
    const bool pending = staged != m_staged.end() && staged->second == group;
    const bool routed = rx.last.groupId == group;
    switch (role) {
        case RoutedRole: return routed;
        case PendingRole: return pending;
        case Qt::DisplayRole: return pending ? QStringLiteral("○") : routed ? QStringLiteral("●") : QString();
        case Qt::TextAlignmentRole: return int(Qt::AlignCenter);
        case Qt::BackgroundRole:
            if (m_fleet->mark(receiverRow(index.row())) == RowMark::Failed) return QBrush(QColor(255, 200, 200));
            if (m_fleet->mark(receiverRow(index.row())) == RowMark::Pending) return QBrush(QColor(255, 240, 180));
            if (m_fleet->mark(receiverRow(index.row())) == RowMark::NotSent ||
                m_fleet->mark(receiverRow(index.row())) == RowMark::Locked)
                return QBrush(QColor(225, 225, 225));
            return {};
        case Qt::ForegroundRole: return m_fleet->index(receiverRow(index.row()), 0).data(Qt::ForegroundRole);
        case Qt::AccessibleTextRole: {
            QString text = QStringLiteral("receiver %1, transmitter %2: %3")
                               .arg(ShownName(rx), ShownName(m_fleet->device(transmitterRow(index.column()))),
                                    pending  ? QStringLiteral("route staged")
                                    : routed ? QStringLiteral("routed")
                                             : QStringLiteral("not routed"));
            if (m_fleet->mark(receiverRow(index.row())) != RowMark::None)
                text += QStringLiteral(" (") +
                        m_fleet->index(receiverRow(index.row()), FleetModel::StateColumn).data().toString() +
                        QLatin1Char(')');
            return text;
        }
        default: return {};
    }
}

QString RoutingMatrixModel::receiverAccessibleText(int row) const {
    const DeviceRecord& rx = m_fleet->device(receiverRow(row));
    const QString locked = m_fleet->lockOwner(rx.last.mac) ? QStringLiteral(", locked") : QString();
    for (const int tx : m_tx)
        if (m_fleet->device(tx).last.groupId == rx.last.groupId)
            return QStringLiteral("receiver %1, routed to %2%3")
                .arg(ShownName(rx), ShownName(m_fleet->device(tx)), locked);
    return QStringLiteral("receiver %1, not routed to a transmitter shown%2").arg(ShownName(rx), locked);
}

QString RoutingMatrixModel::transmitterAccessibleText(int column) const {
    const DeviceRecord& tx = m_fleet->device(transmitterRow(column));
    return QStringLiteral("transmitter %1, group %2").arg(ShownName(tx)).arg(tx.last.groupId);
}

QVariant RoutingMatrixModel::headerData(int section, Qt::Orientation orientation, int role) const {
    const bool columns = orientation == Qt::Horizontal;
    if (section < 0 || section >= (columns ? columnCount() : rowCount())) return {};
    const DeviceRecord& d = m_fleet->device(columns ? transmitterRow(section) : receiverRow(section));
    const QString name = QString::fromStdString(d.last.name);
    switch (role) {
        case Qt::DisplayRole: {
            // The view elides long names; the tooltip has them whole.
            const QString shown = name.isEmpty() ? QString::fromStdString(d.last.ip) : name;
            return !columns && m_fleet->lockOwner(d.last.mac) ? QStringLiteral("🔒 ") + shown : shown;
        }
        case Qt::AccessibleTextRole:
            return columns ? transmitterAccessibleText(section) : receiverAccessibleText(section);
        case Qt::ToolTipRole:
            return QStringLiteral("%1 (%2, %3), group %4%5")
                .arg(name, QString::fromStdString(d.last.ip), QString::fromStdString(d.last.mac))
                .arg(d.last.groupId)
                .arg(columns ? QStringLiteral("\nDrag onto receivers to route them here; select several by "
                                              "their names first.")
                             : QString());
        default: return {};
    }
}

QMimeData* RoutingMatrixModel::transmitterData(int column) const {
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kTransmitterMime),
                  QByteArray::fromStdString(m_fleet->device(transmitterRow(column)).last.mac));
    return data;
}

int RoutingMatrixModel::droppedTransmitter(const QMimeData* data) const {
    if (!data) return -1;
    const int row = m_fleet->rowOf(data->data(QString::fromLatin1(kTransmitterMime)).toStdString());
    return row >= 0 && m_fleet->device(row).last.kind == DeviceKind::Tx ? row : -1;
}

Qt::ItemFlags RoutingMatrixModel::flags(const QModelIndex& index) const {
    return QAbstractTableModel::flags(index) | (index.isValid() ? Qt::ItemIsDropEnabled : Qt::NoItemFlags);
}

QStringList RoutingMatrixModel::mimeTypes() const { return {QString::fromLatin1(kTransmitterMime)}; }

Qt::DropActions RoutingMatrixModel::supportedDropActions() const { return Qt::CopyAction; }

bool RoutingMatrixModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                         const QModelIndex& parent) const {
    return parent.isValid() && parent.row() < rowCount() && droppedTransmitter(data) >= 0;
}

bool RoutingMatrixModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                      const QModelIndex& parent) {
    if (!canDropMimeData(data, action, row, column, parent)) return false;
    Q_EMIT transmitterDropped(parent.row(), m_fleet->device(droppedTransmitter(data)).last.groupId);
    return true;
}
