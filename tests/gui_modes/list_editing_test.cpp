// The in-place combos and the rename of a device list, as both pages use them. No device I/O.
#include <QLineEdit>
#include <QTest>

#include "change_name_dialog.h"
#include "close_up_combo.h"
#include "list_editor.h"

namespace {

constexpr int kGroupColumn = 2;

class ListEditingTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> m_window;
    DeviceListView* m_list = nullptr;
    CListEditor* m_editor = nullptr;

    void makeList(DeviceListKind kind, const QStringList& groupIds) {
        m_window = std::make_unique<QWidget>();
        m_window->resize(600, 300);
        m_list = new DeviceListView(kind, m_window.get());
        m_list->resize(600, 300);
        QList<QStringList> rows;
        for (int i = 0; i < groupIds.size(); ++i)
            rows.append({QString::number(i + 1), QStringLiteral("Unit-%1").arg(i + 1), groupIds[i],
                         QStringLiteral("0200A100000%1").arg(i + 1)});
        m_list->listModel()->setRows(rows);
        m_editor = new CListEditor(m_list, 754, m_window.get());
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
        CModalDialog::clearAnswers();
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
        m_editor->OnNMClickList1(0, kGroupColumn);
        QCOMPARE(m_editor->combo()->count(), 100);
        QCOMPARE(m_editor->combo()->currentText(), QStringLiteral("2"));
        m_editor->combo()->setCurrentIndex(7);
        closeUp();
        QCOMPARE(m_list->itemText(0, kGroupColumn), QStringLiteral("7"));

        // A click below the last row writes the combo's text into its cell again.
        m_list->listModel()->setItemText(0, kGroupColumn, QStringLiteral("9"));
        m_editor->OnNMClickList1(-1, 0);
        QCOMPARE(m_list->itemText(0, kGroupColumn), QStringLiteral("7"));
        QVERIFY(!m_editor->combo()->isVisible());
    }

    void nameAndMacCellsOpenNoCombo() {
        makeList(DeviceListKind::Rx, {QStringLiteral("1")});
        m_editor->OnNMClickList1(0, 1);
        m_editor->OnNMClickList1(0, 3);
        QVERIFY(!m_editor->combo());
    }

    void doubleClickOnNameRenames() {
        makeList(DeviceListKind::Tx, {QStringLiteral("1"), QStringLiteral("2")});
        QString offered;
        QString selected;
        CModalDialog::answerNext([&](CModalDialog& dialog) {
            auto& rename = static_cast<IPTV_CHANGE_NAME&>(dialog);
            offered = rename.edit()->text();
            selected = rename.edit()->selectedText();
            rename.edit()->setText(QStringLiteral("Lobby"));
            rename.accept();
            return rename.result();
        });
        m_editor->OnNMDblclkList(1, 0);  // not the name column: no dialog
        m_editor->OnNMDblclkList(1, 2);
        QCOMPARE(CModalDialog::pendingAnswers(), 1);
        m_editor->OnNMDblclkList(1, 1);
        QCOMPARE(CModalDialog::pendingAnswers(), 0);
        QCOMPARE(offered, QStringLiteral("Unit-2"));
        QCOMPARE(selected, QStringLiteral("Unit-2"));
        QCOMPARE(m_list->itemText(1, 1), QStringLiteral("Lobby"));

        CModalDialog::answerNext(CModalDialog::kIdCancel);
        m_editor->OnNMDblclkList(0, 1);
        QCOMPARE(m_list->itemText(0, 1), QStringLiteral("Unit-1"));
    }
};

}  // namespace

int RunListEditingTest(int argc, char** argv) {
    ListEditingTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "list_editing_test.moc"
