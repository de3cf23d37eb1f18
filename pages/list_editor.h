// In-place editing of a device list, shared by the scan page and the mode editor page: a click on
// an id or group-id cell opens a drop-down of 0..99 over the cell (twelve rows at a time; on a
// receiver's "TX Connected" each number names its transmitters), a double-click on a name opens
// the rename dialog. Typing picks the entry whose whole number was typed ("1" is 1, "1" then "2"
// within a second is 12). The list keeps its selection and scroll position. Edits stay in the
// list until a page reads them.
#pragma once
#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>

#include "device_list.h"

class CloseUpComboBox;
class QFont;

class ListEditor : public QObject {
    Q_OBJECT
public:
    static constexpr int kChoiceCount = 100;
    static constexpr int kNameColumn = 1;

    // comboId names the in-place combo, created on the first click on an editable cell.
    ListEditor(DeviceListView* list, int comboId, QObject* parent = nullptr);

    // A click on the list; row -1 when it hit no row.
    void OnListClicked(int row, int column);
    // The in-place combo's list closed: its text goes into its cell and it hides.
    void OnComboClosed();
    // A double-click on the list; on a name cell it opens the rename dialog.
    void OnListDoubleClicked(int row, int column);

    // The transmitters' list of the same page, for the receivers' "TX Connected" choices.
    void setTransmitterList(DeviceListView* transmitters) { m_transmitters = transmitters; }

    DeviceListView* list() const { return m_list; }
    CloseUpComboBox* combo() const { return m_combo; }
    bool needSave() const { return m_needSave; }
    int comboRow() const { return m_comboRow; }
    int comboColumn() const { return m_comboColumn; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createCombo();
    void fillChoices(int row, int column);
    bool typeAhead(const QString& digit);
    void restoreView();

    DeviceListView* m_list;
    QPointer<DeviceListView> m_transmitters;
    QString m_typed;
    qint64 m_typedAt = 0;
    QPersistentModelIndex m_keptCurrent;
    int m_keptScroll = 0;
    QPointer<QWidget> m_viewport;
    int m_comboId;
    CloseUpComboBox* m_combo = nullptr;
    bool m_needSave = false;
    int m_comboRow = 0;
    int m_comboColumn = 0;
    int m_nameRow = 0;
    int m_nameColumn = 0;
};
