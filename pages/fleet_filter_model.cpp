#include "fleet_filter_model.h"

#include "fleet_model.h"

FleetFilterModel::FleetFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {
    setSortRole(FleetModel::SortRole);
    // Rows change one by one while a scan's replies arrive; the order and the filter follow them.
    setDynamicSortFilter(true);
}

void FleetFilterModel::setText(const QString& text) {
    const QString lower = text.trimmed().toLower();
    if (lower == m_text) return;
    m_text = lower;
    refilter();
}

void FleetFilterModel::setKind(std::optional<DeviceKind> kind) {
    if (kind == m_kind) return;
    m_kind = kind;
    refilter();
}

void FleetFilterModel::setOnline(std::optional<bool> online) {
    if (online == m_online) return;
    m_online = online;
    refilter();
}

void FleetFilterModel::refilter() {
    Q_EMIT bulkChangeStarted();
    invalidateRowsFilter();
    Q_EMIT bulkChangeFinished();
}

bool FleetFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    if (m_kind && index.data(FleetModel::KindRole).toInt() != static_cast<int>(*m_kind)) return false;
    if (m_online && index.data(FleetModel::OnlineRole).toBool() != *m_online) return false;
    return m_text.isEmpty() || index.data(FleetModel::SearchRole).toString().contains(m_text);
}
