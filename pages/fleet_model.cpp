#include "fleet_model.h"

#include <QBrush>
#include <QDateTime>
#include <QGuiApplication>
#include <QPalette>
#include <algorithm>
#include <limits>

#include "inventory_time.h"

FleetModel::FleetModel(QObject* parent) : QAbstractTableModel(parent) {}

TimeMs FleetModel::now() const { return m_clock ? m_clock() : SystemTimeNow(); }

void FleetModel::setDevices(std::vector<DeviceRecord> devices) {
    beginResetModel();
    // Marks belong to devices, not rows: they survive a refill.
    std::unordered_map<std::string, RowMark> marks;
    for (const Row& row : m_rows)
        if (row.mark != RowMark::None) marks[row.record.last.mac] = row.mark;
    m_rows.clear();
    m_rows.reserve(devices.size());
    m_byMac.clear();
    m_byMac.reserve(devices.size());
    for (DeviceRecord& d : devices) {
        Row row;
        row.search = SearchText(d);
        if (const auto found = marks.find(d.last.mac); found != marks.end()) row.mark = found->second;
        row.record = std::move(d);
        m_byMac.emplace(row.record.last.mac, static_cast<int>(m_rows.size()));
        m_rows.push_back(std::move(row));
    }
    endResetModel();
}

void FleetModel::setLocks(std::unordered_map<std::string, std::string> ownersByMac) {
    if (ownersByMac == m_locks) return;
    m_locks = std::move(ownersByMac);
    if (!m_rows.empty()) Q_EMIT dataChanged(index(0, StateColumn), index(rowCount() - 1, StateColumn));
}

const std::string* FleetModel::lockOwner(const std::string& mac) const {
    const auto found = m_locks.find(mac);
    return found == m_locks.end() ? nullptr : &found->second;
}

void FleetModel::noteSeen(const std::vector<SeenDevice>& seen) {
    const TimeMs at = now();
    int first = -1, last = -1;
    std::vector<const SeenDevice*> added;
    std::unordered_map<std::string, int> addedMacs;
    for (const SeenDevice& device : seen) {
        const int row = rowOf(device.mac);
        if (row < 0) {
            if (addedMacs.emplace(device.mac, 0).second) added.push_back(&device);
            continue;
        }
        Row& r = m_rows[static_cast<size_t>(row)];
        r.record.lastSeen = at;  // shown only once offline
        if (r.record.last == device && r.record.online && r.record.missedScans == 0) continue;
        r.record.last = device;
        r.record.online = true;
        r.record.missedScans = 0;
        r.search = SearchText(r.record);
        first = first < 0 ? row : std::min(first, row);
        last = std::max(last, row);
    }
    if (first < 0 && added.empty()) return;
    Q_EMIT bulkChangeStarted();
    if (first >= 0) changed(first, 0, ColumnCount - 1, {}, last);
    if (!added.empty()) {
        const int at0 = static_cast<int>(m_rows.size());
        beginInsertRows({}, at0, at0 + static_cast<int>(added.size()) - 1);
        for (const SeenDevice* device : added) {
            Row row;
            row.record.last = *device;
            row.record.firstSeen = row.record.lastSeen = at;
            row.search = SearchText(row.record);
            m_byMac.emplace(device->mac, static_cast<int>(m_rows.size()));
            m_rows.push_back(std::move(row));
        }
        endInsertRows();
    }
    Q_EMIT bulkChangeFinished();
}

void FleetModel::noteGroupId(const std::string& mac, int groupId) {
    const int row = rowOf(mac);
    if (row < 0) return;
    m_rows[static_cast<size_t>(row)].record.last.groupId = groupId;
    changed(row, GroupColumn, GroupColumn, {Qt::DisplayRole, SortRole});
}

void FleetModel::setMark(const std::string& mac, RowMark mark) {
    const int row = rowOf(mac);
    if (row < 0 || m_rows[static_cast<size_t>(row)].mark == mark) return;
    m_rows[static_cast<size_t>(row)].mark = mark;
    changed(row, 0, ColumnCount - 1, {Qt::DisplayRole, Qt::ForegroundRole, MarkRole});
}

void FleetModel::clearMarks() {
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].mark != RowMark::None) {
            m_rows[i].mark = RowMark::None;
            changed(static_cast<int>(i), 0, ColumnCount - 1, {Qt::DisplayRole, Qt::ForegroundRole, MarkRole});
        }
}

void FleetModel::removeDevice(const std::string& mac) {
    const int row = rowOf(mac);
    if (row < 0) return;
    beginRemoveRows({}, row, row);
    m_rows.erase(m_rows.begin() + row);
    m_byMac.erase(mac);
    for (auto& [key, at] : m_byMac)
        if (at > row) --at;
    endRemoveRows();
}

int FleetModel::rowOf(const std::string& mac) const {
    const auto found = m_byMac.find(mac);
    return found == m_byMac.end() ? -1 : found->second;
}

void FleetModel::changed(int row, int firstColumn, int lastColumn, const QList<int>& roles, int lastRow) {
    Q_EMIT dataChanged(index(row, firstColumn), index(std::max(row, lastRow), lastColumn), roles);
}

int FleetModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int FleetModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant FleetModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size())) return {};
    const Row& row = m_rows[static_cast<size_t>(index.row())];
    const DeviceRecord& d = row.record;
    switch (role) {
        case SearchRole: return row.search;
        case OnlineRole: return d.online;
        case KindRole: return static_cast<int>(d.last.kind);
        case MarkRole: return static_cast<int>(row.mark);
        case Qt::ForegroundRole:
            if (!d.online) return QGuiApplication::palette().brush(QPalette::Disabled, QPalette::Text);
            if (row.mark == RowMark::Failed) return QBrush(Qt::red);
            return {};
        case SortRole:
            switch (index.column()) {
                case NumberColumn: return static_cast<qlonglong>(d.number);
                case GroupColumn: return d.last.groupId;
                case DeviceIdColumn: return d.last.deviceId;
                case IpColumn: return AddressValue(d.last.ip);
                case StateColumn:
                    // Online first, then the most recently seen.
                    return d.online ? std::numeric_limits<qlonglong>::max() : static_cast<qlonglong>(d.lastSeen);
                default: return data(index, Qt::DisplayRole);
            }
        case Qt::DisplayRole:
            switch (index.column()) {
                case NumberColumn: return d.number > 0 ? QString::number(d.number) : QString();
                case KindColumn: return d.last.kind == DeviceKind::Tx ? QStringLiteral("TX") : QStringLiteral("RX");
                case NameColumn: return QString::fromStdString(d.last.name);
                case IpColumn: return QString::fromStdString(d.last.ip);
                case MacColumn: return QString::fromStdString(d.last.mac);
                case GroupColumn: return d.last.groupId;
                case DeviceIdColumn: return d.last.deviceId;
                case FirmwareColumn: return QString::fromStdString(d.firmware);
                case StateColumn: {
                    if (row.mark == RowMark::Pending) return QStringLiteral("routing…");
                    if (row.mark == RowMark::Failed) return QStringLiteral("route failed");
                    if (row.mark == RowMark::NotSent) return NotSentText(d, now());
                    const std::string* owner = lockOwner(d.last.mac);
                    const QString lock =
                        owner ? QStringLiteral("locked by \"%1\"").arg(QString::fromStdString(*owner)) : QString();
                    if (row.mark == RowMark::Locked) return QStringLiteral("not sent: ") + lock;
                    return owner ? StateText(d, now()) + QStringLiteral(", ") + lock : StateText(d, now());
                }
                default: return {};
            }
        default: return {};
    }
}

QVariant FleetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const char* const kHeaders[ColumnCount] = {"No.",   "Kind", "Name",     "IP",   "MAC",
                                                      "Group", "ID",   "Firmware", "State"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(kHeaders[section]) : QVariant();
}

QString FleetModel::StateText(const DeviceRecord& device, TimeMs now) {
    if (device.online) return QStringLiteral("online");
    return QStringLiteral("offline, last seen ") + QString::fromStdString(RelativeTimeText(device.lastSeen, now));
}

QString FleetModel::NotSentText(const DeviceRecord& device, TimeMs now) {
    if (device.online || device.lastSeen <= 0) return QStringLiteral("not sent: not in the last scan");
    const QDateTime seen = QDateTime::fromMSecsSinceEpoch(device.lastSeen);
    const bool today = seen.date() == QDateTime::fromMSecsSinceEpoch(now).date();
    return QStringLiteral("not sent: offline since ") +
           seen.toString(today ? QStringLiteral("HH:mm") : QStringLiteral("yyyy-MM-dd HH:mm"));
}

quint32 FleetModel::AddressValue(const std::string& ip) {
    quint32 value = 0;
    int parts = 0, digits = 0;
    unsigned part = 0;
    for (const char c : ip) {
        if (c == '.') {
            if (digits == 0 || ++parts > 3) return 0;
            value = (value << 8) | part;
            part = 0;
            digits = 0;
        } else if (c >= '0' && c <= '9' && digits < 3) {
            part = part * 10 + static_cast<unsigned>(c - '0');
            if (part > 255) return 0;
            ++digits;
        } else {
            return 0;
        }
    }
    return parts == 3 && digits > 0 ? (value << 8) | part : 0;
}

QString FleetModel::SearchText(const DeviceRecord& device) {
    return QString::fromStdString((device.number > 0 ? std::to_string(device.number) : std::string()) + " " +
                                  device.last.name + " " + device.last.ip + " " + device.last.mac)
        .toLower();
}
