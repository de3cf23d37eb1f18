// The Fleet tab's device table: every device of the inventory, one row each, over DeviceRecords
// (no widget per row). Scans update rows in place as their replies arrive; offline rows are grey and
// say when they were last seen. Rows carry a routing mark (pending, failed) for the matrix and the
// list alike.
#pragma once
#include <QAbstractTableModel>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "inventory_types.h"

// NotSent: the device was not in the last scan, so nothing went to it.
enum class RowMark { None, Pending, Failed, NotSent, Locked };

class FleetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        NumberColumn,
        KindColumn,
        NameColumn,
        IpColumn,
        MacColumn,
        GroupColumn,
        DeviceIdColumn,
        FirmwareColumn,
        StateColumn,
        ColumnCount
    };
    enum Role {
        SortRole = Qt::UserRole + 1,  // numbers as numbers, addresses by value
        SearchRole,                   // lower-case "number name ip mac" the filter box looks in
        OnlineRole,
        KindRole,  // DeviceKind as int
        MarkRole,  // RowMark as int
    };

    explicit FleetModel(QObject* parent = nullptr);

    // "now" for "last seen 3 min ago" (tests); empty: the system clock.
    void setClock(std::function<TimeMs()> clock) { m_clock = std::move(clock); }

    // Everything the inventory holds, replacing what is shown.
    void setDevices(std::vector<DeviceRecord> devices);
    // Replies of a scan under way: each device is online with what it reported; a device not seen
    // before gets a row (its number comes with the next setDevices). One batch is one insertion and
    // one change; rows that did not change send nothing.
    void noteSeen(const std::vector<SeenDevice>& seen);
    void noteSeen(const SeenDevice& seen) { noteSeen(std::vector<SeenDevice>{seen}); }
    // A change a command made (a route, a name) before the next scan shows it.
    void noteGroupId(const std::string& mac, int groupId);
    void setMark(const std::string& mac, RowMark mark);
    void clearMarks();
    // Drops a forgotten device's row.
    void removeDevice(const std::string& mac);
    // The receivers' locks as the inventory holds them: MAC -> who holds it ("line protocol").
    void setLocks(std::unordered_map<std::string, std::string> ownersByMac);
    const std::string* lockOwner(const std::string& mac) const;

    const DeviceRecord& device(int row) const { return m_rows[static_cast<size_t>(row)].record; }
    int rowOf(const std::string& mac) const;  // -1 when not shown
    RowMark mark(int row) const { return m_rows[static_cast<size_t>(row)].mark; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // "offline, last seen 3 min ago"; "online"
    static QString StateText(const DeviceRecord& device, TimeMs now);
    // "not sent: offline since 10:42" (a date too when not today); "not sent: not in the last scan"
    static QString NotSentText(const DeviceRecord& device, TimeMs now);
    // 127.0.0.10 -> a number that sorts as the address does; 0 for anything else.
    static quint32 AddressValue(const std::string& ip);

Q_SIGNALS:
    // Around a change of many rows: whoever follows the rows' ranges (the matrix) settles once.
    void bulkChangeStarted();
    void bulkChangeFinished();

private:
    std::unordered_map<std::string, std::string> m_locks;
    struct Row {
        DeviceRecord record;
        QString search;
        RowMark mark = RowMark::None;
    };
    static QString SearchText(const DeviceRecord& device);
    // Rows row..lastRow, only these columns and roles: a mark or a route must not make the filter
    // sort the rows again.
    void changed(int row, int firstColumn = 0, int lastColumn = ColumnCount - 1, const QList<int>& roles = {},
                 int lastRow = -1);
    TimeMs now() const;

    std::vector<Row> m_rows;
    std::unordered_map<std::string, int> m_byMac;
    std::function<TimeMs()> m_clock;
};
