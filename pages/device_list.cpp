#include "device_list.h"

#include <QColor>
#include <QHeaderView>
#include <QResizeEvent>
#include <algorithm>
#include <cstring>

#include "jobs/routing_update.h"

QString DeviceNameText(const DeviceInfo& device) {
    return QString::fromStdString(NameFieldText(device.name, sizeof device.name));
}

QString DeviceMacText(const uint8_t mac[6]) { return QString::fromStdString(MacText(mac)); }

QStringList DeviceRowTexts(const DeviceInfo& device) {
    const RoutingRow row = RoutingRowFor(device);
    return {QString::fromStdString(row.deviceId), QString::fromStdString(row.name), QString::fromStdString(row.groupId),
            QString::fromStdString(row.mac)};
}

QList<QStringList> DeviceRowsTexts(const std::vector<DeviceInfo>& devices) {
    QList<QStringList> rows;
    rows.reserve(static_cast<qsizetype>(devices.size()));
    for (const DeviceInfo& device : devices) rows.append(DeviceRowTexts(device));
    return rows;
}

QList<QStringList> DeviceTableRows(bool isTx) { return DeviceRowsTexts(CopyDeviceTable(isTx)); }

QHash<QString, QString> AddressesByMac(const std::vector<DeviceInfo>& devices) {
    QHash<QString, QString> addresses;
    for (const DeviceInfo& device : devices)
        addresses.insert(DeviceMacText(device.macAddress), QStringLiteral("%1.%2.%3.%4")
                                                               .arg(device.ipAddress[0])
                                                               .arg(device.ipAddress[1])
                                                               .arg(device.ipAddress[2])
                                                               .arg(device.ipAddress[3]));
    return addresses;
}

void FollowTableChanges(DeviceListModel& model, const std::vector<DeviceInfo>& before,
                        const std::vector<DeviceInfo>& after) {
    QHash<QString, QStringList> was, now;
    for (const DeviceInfo& device : before) was.insert(DeviceMacText(device.macAddress), DeviceRowTexts(device));
    for (const DeviceInfo& device : after) now.insert(DeviceMacText(device.macAddress), DeviceRowTexts(device));
    const bool edited = model.edited();
    for (int row = 0; row < model.rowCount(); ++row) {
        const QString mac = model.itemText(row, 3);
        if (!was.contains(mac) || !now.contains(mac)) continue;
        for (int column = 0; column < 3; ++column) {
            const QString old = was[mac].value(column);
            if (model.itemText(row, column) == old && now[mac].value(column) != old)
                model.setItemText(row, column, now[mac].value(column));
        }
    }
    model.setEdited(edited);
}

int DeviceListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int DeviceListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant DeviceListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= m_columns.size()) return {};
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole: return m_rows[index.row()].value(index.column());
        case Qt::TextAlignmentRole: return QVariant::fromValue(m_columns[index.column()].alignment | Qt::AlignVCenter);
        case Qt::ToolTipRole: {
            QStringList lines;
            if (const QString address = addressOfRow(index.row()); !address.isEmpty())
                lines << QStringLiteral("IP: ") + address;
            if (const QString mac = itemText(index.row(), 3); !mac.isEmpty()) lines << QStringLiteral("MAC: ") + mac;
            if (const QString failure = failureOfRow(index.row()); !failure.isEmpty()) lines << failure;
            return lines.isEmpty() ? QVariant() : QVariant(lines.join(QLatin1Char('\n')));
        }
        case Qt::BackgroundRole:
            if (!failureOfRow(index.row()).isEmpty()) return QColor(255, 205, 205);
            return {};
        default: return {};
    }
}

QVariant DeviceListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= m_columns.size()) return {};
    if (role == Qt::DisplayRole) return m_columns[section].header;
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(m_columns[section].alignment | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags DeviceListModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags result = QAbstractTableModel::flags(index);
    if (index.isValid() && m_editable.contains(index.column())) result |= Qt::ItemIsEditable;
    return result;
}

bool DeviceListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole && role != Qt::DisplayRole) return false;
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= m_columns.size()) return false;
    setItemText(index.row(), index.column(), value.toString());
    return true;
}

void DeviceListModel::setColumns(const QList<Column>& columns) {
    beginResetModel();
    m_columns = columns;
    for (QStringList& row : m_rows) row = fitted(std::move(row));
    endResetModel();
}

void DeviceListModel::deleteAllColumns() { setColumns({}); }

void DeviceListModel::deleteAllItems() {
    m_edited = false;
    if (m_rows.isEmpty()) return;
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

int DeviceListModel::insertItem(int index, const QString& column0) {
    index = std::clamp(index, 0, rowCount());
    QStringList row = fitted({});
    if (!row.isEmpty()) row[0] = column0;
    beginInsertRows({}, index, index);
    m_rows.insert(index, row);
    endInsertRows();
    m_edited = true;
    return index;
}

void DeviceListModel::setItemText(int row, int column, const QString& text) {
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= m_columns.size()) return;
    if (m_rows[row][column] == text) return;
    m_rows[row][column] = text;
    m_edited = true;
    const QModelIndex cell = index(row, column);
    Q_EMIT dataChanged(cell, cell, {Qt::DisplayRole, Qt::EditRole});
}

QString DeviceListModel::itemText(int row, int column) const {
    if (row < 0 || row >= m_rows.size()) return {};
    return m_rows[row].value(column);
}

void DeviceListModel::appendRows(const QList<QStringList>& rows) {
    if (rows.isEmpty()) return;
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    for (const QStringList& row : rows) m_rows.append(fitted(row));
    endInsertRows();
}

void DeviceListModel::setRows(const QList<QStringList>& rows) {
    m_edited = false;
    beginResetModel();
    m_rows.clear();
    m_rows.reserve(rows.size());
    for (const QStringList& row : rows) m_rows.append(fitted(row));
    endResetModel();
}

void DeviceListModel::setAddresses(const QHash<QString, QString>& addressByMac) {
    m_addresses = addressByMac;
    notifyAllRows({Qt::ToolTipRole});
}

QString DeviceListModel::addressOfRow(int row) const { return m_addresses.value(itemText(row, 3)); }

void DeviceListModel::setFailures(const QHash<QString, QString>& failureByMac) {
    if (m_failures.isEmpty() && failureByMac.isEmpty()) return;
    m_failures = failureByMac;
    notifyAllRows({Qt::ToolTipRole, Qt::BackgroundRole});
}

QString DeviceListModel::failureOfRow(int row) const { return m_failures.value(itemText(row, 3)); }

void DeviceListModel::notifyAllRows(const QList<int>& roles) {
    if (m_rows.isEmpty() || m_columns.isEmpty()) return;
    Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), roles);
}

QStringList DeviceListModel::fitted(QStringList row) const {
    const qsizetype columns = m_columns.size();
    if (row.size() > columns) row.resize(columns);
    while (row.size() < columns) row.append(QString());
    return row;
}

namespace {

QList<DeviceListModel::Column> ColumnsOf(DeviceListKind kind) {
    const Qt::Alignment centre = Qt::AlignHCenter;
    const Qt::Alignment left = Qt::AlignLeft;
    if (kind == DeviceListKind::Tx)
        return {{QStringLiteral("TX ID"), centre},
                {QStringLiteral("Name"), centre},
                {QStringLiteral("TX ID"), centre},
                {QStringLiteral("Mac"), left}};
    return {{QStringLiteral("RX ID"), centre},
            {QStringLiteral("Name"), centre},
            {QStringLiteral("TX Connected"), centre},
            {QStringLiteral("Mac"), left}};
}

}  // namespace

QList<int> DeviceListView::ColumnWidths(DeviceListKind kind, int w) {
    const int tenth = w / 10;
    if (kind == DeviceListKind::Tx) return {0, tenth * 6, w - tenth * 6, 0};
    return {tenth * 2, tenth * 4, w - (tenth * 2 + tenth * 4), 0};
}

DeviceListView::DeviceListView(DeviceListKind kind, QWidget* parent)
    : QTableView(parent), m_kind(kind), m_model(new DeviceListModel(this)) {
    setModel(m_model);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);  // several rows: the fleet upgrade
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(kRowHeight);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    QHeaderView* header = horizontalHeader();
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setStretchLastSection(false);
    // Room for the header and five rows at the smallest.
    setMinimumSize(240, horizontalHeader()->sizeHint().height() + 5 * kRowHeight + 2 * frameWidth());
    setupColumns();
    connect(m_model, &QAbstractItemModel::modelReset, this, &DeviceListView::applyFilter);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &DeviceListView::applyFilter);
    // Not on a cell edit: a row being edited must not vanish under the user's hand.
}

void DeviceListView::setFilterText(const QString& text) {
    m_filter = text.trimmed();
    applyFilter();
}

int DeviceListView::shownCount() const {
    int shown = 0;
    for (int row = 0; row < m_model->rowCount(); ++row) shown += isRowHidden(row) ? 0 : 1;
    return shown;
}

void DeviceListView::applyFilter() {
    for (int row = 0; row < m_model->rowCount(); ++row) {
        bool match = m_filter.isEmpty();
        for (int column = 0; !match && column < m_model->columnCount(); ++column)
            match = m_model->itemText(row, column).contains(m_filter, Qt::CaseInsensitive);
        if (!match) match = m_model->addressOfRow(row).contains(m_filter, Qt::CaseInsensitive);
        if (isRowHidden(row) == match) setRowHidden(row, !match);
    }
}

void DeviceListView::setupColumns() {
    m_model->deleteAllItems();
    m_model->setColumns(ColumnsOf(m_kind));
    applyColumnWidths();
}

void DeviceListView::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    applyColumnWidths();
}

void DeviceListView::applyColumnWidths() {
    const QList<int> widths = ColumnWidths(m_kind, viewport()->width());
    for (int column = 0; column < m_model->columnCount() && column < widths.size(); ++column) {
        setColumnHidden(column, widths[column] == 0);
        if (widths[column] > 0) setColumnWidth(column, widths[column]);
    }
}

std::string DeviceListStoreView::cellText(int row, int column) const {
    return m_model.itemText(row, column).toStdString();
}

void DeviceListStoreView::insertRow(int index, const std::string& column0) {
    m_model.insertItem(index, QString::fromStdString(column0));
}

void DeviceListStoreView::setCellText(int row, int column, const std::string& text) {
    m_model.setItemText(row, column, QString::fromStdString(text));
}

StoreStatus LoadStoredMode(const ModeStore& store, const std::string& name, DeviceListView& tx, DeviceListView& rx) {
    MemoryListView txRows(tx.listModel()->columnCount()), rxRows(rx.listModel()->columnCount());
    const StoreStatus status = store.readXmlModeNode(name, txRows, rxRows);
    if (status != StoreStatus::Ok) return status;
    for (auto [list, rows] : {std::pair{&tx, &txRows}, std::pair{&rx, &rxRows}}) {
        list->setupColumns();
        DeviceListStoreView view(*list->listModel());
        for (int row = 0; row < rows->rowCount(); ++row) {
            view.insertRow(row, rows->cellText(row, 0));
            for (int column = 1; column < rows->columnCount(); ++column)
                view.setCellText(row, column, rows->cellText(row, column));
        }
    }
    return status;
}
