// The in-place combos and the rename of a device list, as both pages use them. No device I/O.
#include <QAbstractItemView>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include "close_up_combo.h"
#include "list_editor.h"
#include "rename_dialog.h"

namespace {

constexpr int kGroupColumn = 2;

class ListEditingTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> m_window;
    DeviceListView* m_list = nullptr;
    ListEditor* m_editor = nullptr;

    void makeList(DeviceListKind kind, const QStringList& groupIds) {
        m_window = std::make_unique<QWidget>();
        m_window->resize(600, 300);
        m_list = new DeviceListView(kind, m_window.get());
        m_list->resize(600, 300);
        QList<QStringList> rows;
        for (int i = 0; i < groupIds.size(); ++i)
            rows.append({QString::number(i + 1), QStringLiteral("Unit-%1").arg(i + 1), groupIds[i],
                         QStringLiteral("0200A1%1").arg(i + 1, 6, 10, QLatin1Char('0'))});
        m_list->listModel()->setRows(rows);
        m_editor = new ListEditor(m_list, 754, m_window.get());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    QStringList choices() const {
        QStringList texts;
        for (int i = 0; i < m_editor->combo()->count(); ++i) texts.append(m_editor->combo()->itemText(i));
        return texts;
    }

    // Closes the open list as the user would, and lets the queued close-up run.
    void closeUp() {
        m_editor->combo()->hidePopup();
        QTRY_VERIFY(!m_editor->combo()->isVisible());
    }

private Q_SLOTS:
    void cleanup() {
        m_window.reset();
        ModalDialog::clearAnswers();
    }

    void txChoicesLeaveOutOtherTransmittersValues() {
        makeList(DeviceListKind::Tx, {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
        // A real click on the second row's "TX ID" cell reaches the editor.
        const QRect cell = m_list->visualRect(m_list->listModel()->index(1, kGroupColumn));
        QTest::mouseClick(m_list->viewport(), Qt::LeftButton, {}, cell.center());
        QVERIFY(m_editor->combo());
        QVERIFY(m_editor->combo()->isVisible());
        QStringList expected{QStringLiteral("0"), QStringLiteral("2")};
        for (int v = 4; v < 100; ++v) expected.append(QString::number(v));
        QCOMPARE(choices(), expected);
        QCOMPARE(m_editor->combo()->currentText(), QStringLiteral("2"));
        QCOMPARE(m_list->itemText(1, kGroupColumn), QString());
        // Closing without a choice writes the shown value back.
        closeUp();
        QCOMPARE(m_list->itemText(1, kGroupColumn), QStringLiteral("2"));
    }

    void rxOffersAllValuesAndWritesTheChoice() {
        makeList(DeviceListKind::Rx, {QStringLiteral("2"), QStringLiteral("2"), QStringLiteral("5")});
        m_editor->OnListClicked(0, kGroupColumn);
        QCOMPARE(m_editor->combo()->count(), 100);
        QCOMPARE(m_editor->combo()->currentText(), QStringLiteral("2"));
        m_editor->combo()->setCurrentIndex(7);
        closeUp();
        QCOMPARE(m_list->itemText(0, kGroupColumn), QStringLiteral("7"));

        // A click below the last row writes the combo's text into its cell again.
        m_list->listModel()->setItemText(0, kGroupColumn, QStringLiteral("9"));
        m_editor->OnListClicked(-1, 0);
        QCOMPARE(m_list->itemText(0, kGroupColumn), QStringLiteral("7"));
        QVERIFY(!m_editor->combo()->isVisible());
    }

    // Digits pick the entry with that whole number: "1" over a 4 is 1, not 10; "1","2" is 12.
    void typeAheadMatchesWholeNumbers() {
        makeList(DeviceListKind::Rx, {QStringLiteral("4")});
        m_editor->OnListClicked(0, kGroupColumn);
        QCOMPARE(m_editor->combo()->currentData().toString(), QStringLiteral("4"));
        QTest::keyClick(m_editor->combo()->view(), Qt::Key_1);
        QCOMPARE(m_editor->combo()->currentData().toString(), QStringLiteral("1"));
        QTest::keyClick(m_editor->combo()->view(), Qt::Key_2);
        QCOMPARE(m_editor->combo()->currentData().toString(), QStringLiteral("12"));
        QTest::keyClick(m_editor->combo()->view(), Qt::Key_7);  // a third digit starts again
        QCOMPARE(m_editor->combo()->currentData().toString(), QStringLiteral("7"));
        closeUp();
        QCOMPARE(m_list->itemText(0, kGroupColumn), QStringLiteral("7"));
    }

    // The drop-down shows about twelve rows under the cell, not a screen-tall list.
    void dropDownShowsTwelveRows() {
        makeList(DeviceListKind::Rx, {QStringLiteral("50")});
        m_editor->OnListClicked(0, kGroupColumn);
        QAbstractItemView* view = m_editor->combo()->view();
        QTRY_VERIFY(view->isVisible());
        const int row = view->sizeHintForRow(0);
        QVERIFY(row > 0);
        QVERIFY2(view->height() <= 13 * row, qPrintable(QStringLiteral("%1 rows").arg(view->height() / row)));
        closeUp();
    }

    // A receiver's "TX Connected" choices name the transmitters; numbers no transmitter has are
    // marked. What goes into the cell is the number alone.
    void channelChoicesNameTheTransmitters() {
        makeList(DeviceListKind::Rx, {QStringLiteral("3")});
        auto* transmitters = new DeviceListView(DeviceListKind::Tx, m_window.get());
        transmitters->listModel()->setRows(
            {{QStringLiteral("1"), QStringLiteral("Stage"), QStringLiteral("3"), QStringLiteral("0200B1000001")},
             {QStringLiteral("2"), QStringLiteral("Lectern"), QStringLiteral("8"), QStringLiteral("0200B1000002")}});
        m_editor->setTransmitterList(transmitters);
        m_editor->OnListClicked(0, kGroupColumn);
        CloseUpComboBox* combo = m_editor->combo();
        QCOMPARE(combo->count(), 100);
        QCOMPARE(combo->itemText(combo->findData(QStringLiteral("3"))), QStringLiteral("3 \u2014 Stage"));
        QCOMPARE(combo->itemText(combo->findData(QStringLiteral("8"))), QStringLiteral("8 \u2014 Lectern"));
        const int none = combo->findData(QStringLiteral("5"));
        QCOMPARE(combo->itemText(none), QStringLiteral("5"));
        QVERIFY(combo->itemData(none, Qt::ForegroundRole).isValid());
        QVERIFY(!combo->itemData(combo->findData(QStringLiteral("3")), Qt::ForegroundRole).isValid());
        combo->setCurrentIndex(combo->findData(QStringLiteral("8")));
        closeUp();
        QCOMPARE(m_list->itemText(0, kGroupColumn), QStringLiteral("8"));
    }

    // Editing the last of many rows leaves the selection and the scroll position where they were.
    void editingKeepsTheViewWhereItWas() {
        QStringList groups;
        for (int i = 0; i < 400; ++i) groups.append(QString::number(i % 100));
        makeList(DeviceListKind::Rx, groups);
        m_list->scrollToBottom();
        const QModelIndex last = m_list->listModel()->index(399, kGroupColumn);
        const QRect cell = m_list->visualRect(last);
        QTest::mouseClick(m_list->viewport(), Qt::LeftButton, {}, cell.center());
        QTRY_VERIFY(m_editor->combo() && m_editor->combo()->isVisible());
        const int scroll = m_list->verticalScrollBar()->value();
        QCOMPARE(m_list->currentIndex().row(), 399);
        QTest::keyClick(m_editor->combo()->view(), Qt::Key_4);
        QTest::keyClick(m_editor->combo()->view(), Qt::Key_Return);
        QTRY_VERIFY(!m_editor->combo()->isVisible());
        QCOMPARE(m_list->itemText(399, kGroupColumn), QStringLiteral("4"));
        QCOMPARE(m_list->currentIndex().row(), 399);
        QCOMPARE(m_list->verticalScrollBar()->value(), scroll);
    }

    void nameAndMacCellsOpenNoCombo() {
        makeList(DeviceListKind::Rx, {QStringLiteral("1")});
        m_editor->OnListClicked(0, 1);
        m_editor->OnListClicked(0, 3);
        QVERIFY(!m_editor->combo());
    }

    void doubleClickOnNameRenames() {
        makeList(DeviceListKind::Tx, {QStringLiteral("1"), QStringLiteral("2")});
        QString offered;
        QString selected;
        ModalDialog::answerNext([&](ModalDialog& dialog) {
            auto& rename = static_cast<RenameDialog&>(dialog);
            offered = rename.edit()->text();
            selected = rename.edit()->selectedText();
            rename.edit()->setText(QStringLiteral("Lobby"));
            rename.accept();
            return rename.result();
        });
        m_editor->OnListDoubleClicked(1, 0);  // not the name column: no dialog
        m_editor->OnListDoubleClicked(1, 2);
        QCOMPARE(ModalDialog::pendingAnswers(), 1);
        m_editor->OnListDoubleClicked(1, 1);
        QCOMPARE(ModalDialog::pendingAnswers(), 0);
        QCOMPARE(offered, QStringLiteral("Unit-2"));
        QCOMPARE(selected, QStringLiteral("Unit-2"));
        QCOMPARE(m_list->itemText(1, 1), QStringLiteral("Lobby"));

        ModalDialog::answerNext(ModalDialog::kIdCancel);
        m_editor->OnListDoubleClicked(0, 1);
        QCOMPARE(m_list->itemText(0, 1), QStringLiteral("Unit-1"));
    }
};

}  // namespace

int RunListEditingTest(int argc, char** argv) {
    ListEditingTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "list_editing_test.moc"
