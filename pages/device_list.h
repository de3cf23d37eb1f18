// The device lists shared by the scan page and the mode editor page: four columns per list (device
// id, name, group id, MAC), one row per device, cell texts held as the user sees them.
#pragma once
#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QTableView>
#include <vector>

#include "mode_store.h"
#include "protocol/device_info.h"

enum class DeviceListKind { Tx, Rx };

// Row texts of one device: "%d" device id, the name up to its first zero byte (never past 32
// bytes), "%d" group id, the MAC as twelve upper-case hex digits.
QString DeviceNameText(const DeviceInfo& device);
QString DeviceMacText(const uint8_t mac[6]);
QStringList DeviceRowTexts(const DeviceInfo& device);
QList<QStringList> DeviceRowsTexts(const std::vector<DeviceInfo>& devices);
// The rows of the TX (isTx) or RX table as it is now.
QList<QStringList> DeviceTableRows(bool isTx);

// MAC text -> dotted address, for the lists' tooltips and filters.
QHash<QString, QString> AddressesByMac(const std::vector<DeviceInfo>& devices);
// Rows whose cells still show what before held get what after holds (by MAC); cells the user
// changed keep the user's text. The rows' edited state does not change.
void FollowTableChanges(class DeviceListModel& model, const std::vector<DeviceInfo>& before,
                        const std::vector<DeviceInfo>& after);

// Cell texts of a list view in report style. Columns come and go with their headers; rows hold
// as many cells as there are columns.
class DeviceListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Column {
        QString header;
        Qt::Alignment alignment;
    };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    void setColumns(const QList<Column>& columns);
    void deleteAllColumns();
    void deleteAllItems();
    // Inserts a row at index (clamped to [0, rowCount]) with the first cell set; returns its index.
    int insertItem(int index, const QString& column0);
    void setItemText(int row, int column, const QString& text);
    QString itemText(int row, int column) const;
    // Appends rows in one step (each cut or padded to the column count).
    void appendRows(const QList<QStringList>& rows);
    // Replaces every row in one step.
    void setRows(const QList<QStringList>& rows);
    const QList<QStringList>& rows() const { return m_rows; }

    // Columns whose cells an editor may change (none by default).
    void setEditableColumns(const QSet<int>& columns) { m_editable = columns; }

    // Cells changed since the rows were last set (an edit, a rename, a mode loaded): work that a
    // page keeps until it is sent or replaced.
    bool edited() const { return m_edited; }
    void setEdited(bool edited) { m_edited = edited; }

    // What the tooltip says besides the cells, by the MAC text of column 3: the address, and why
    // the last Update left a row unchanged (such rows are marked).
    void setAddresses(const QHash<QString, QString>& addressByMac);
    QString addressOfRow(int row) const;
    void setFailures(const QHash<QString, QString>& failureByMac);
    QString failureOfRow(int row) const;

private:
    QStringList fitted(QStringList row) const;
    void notifyAllRows(const QList<int>& roles);

    QList<Column> m_columns;
    QList<QStringList> m_rows;
    QSet<int> m_editable;
    bool m_edited = false;
    QHash<QString, QString> m_addresses;
    QHash<QString, QString> m_failures;
};

// A device list on screen: full-row selection, grid lines, fixed 33-pixel rows, a header that
// cannot be clicked or resized, and the column widths of its kind, kept as the list resizes.
class DeviceListView : public QTableView {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 33;

    explicit DeviceListView(DeviceListKind kind, QWidget* parent = nullptr);

    DeviceListKind kind() const { return m_kind; }
    DeviceListModel* listModel() const { return m_model; }

    // Empties the list and re-creates its four columns.
    void setupColumns();
    // Tenths of the width per column; 0 hides a column (its cells stay readable).
    static QList<int> ColumnWidths(DeviceListKind kind, int width);

    // Convenience over the model.
    int itemCount() const { return m_model->rowCount(); }
    QString itemText(int row, int column) const { return m_model->itemText(row, column); }

    // Shows only rows whose number, name, group, MAC or address contains text (any case).
    void setFilterText(const QString& text);
    QString filterText() const { return m_filter; }
    int shownCount() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyColumnWidths();
    void applyFilter();

    QString m_filter;

    DeviceListKind m_kind;
    DeviceListModel* m_model;
};

// The mode store's view of a device list.
class DeviceListStoreView final : public ModeListView {
public:
    explicit DeviceListStoreView(DeviceListModel& model) : m_model(model) {}
    int rowCount() const override { return m_model.rowCount(); }
    int columnCount() const override { return m_model.columnCount(); }
    std::string cellText(int row, int column) const override;
    void insertRow(int index, const std::string& column0) override;
    void setCellText(int row, int column, const std::string& text) override;

private:
    DeviceListModel& m_model;
};

// Reads a stored mode into both lists (their columns set up afresh); the lists change only when the
// mode could be read, so an unreadable file never empties them.
StoreStatus LoadStoredMode(const ModeStore& store, const std::string& name, DeviceListView& tx, DeviceListView& rx);
