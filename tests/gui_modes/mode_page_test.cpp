// "Pre edit mode" with a store in a temporary folder and a scanned, simulated fleet: activation,
// Select Mode, saving (new, replace, refused) and deleting, a store that cannot be written, and a
// saved mode applied from the scan page.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include "control_id.h"
#include "gui_fixture.h"
#include "message_box.h"
#include "mode_page.h"
#include "save_mode_dialog.h"
#include "scan_page.h"
#include "scan_page_commands.h"

using namespace guimodes;

namespace {

using Rows = std::vector<MemoryListView::Row>;

// Stops this process from writing files (EFBIG), as a full disk would; root ignores permissions.
class NoFileWrites {
public:
    NoFileWrites() {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = 0;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~NoFileWrites() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
};

// Answers the save dialog: types name, presses "OK" and, while the dialog stays open, "Cancel".
// *stayedOpen tells whether "OK" left it open.
void AnswerSave(const QString& name, bool* stayedOpen = nullptr) {
    ModalDialog::answerNext([name, stayedOpen](ModalDialog& dialog) {
        auto& save = static_cast<SaveModeDialog&>(dialog);
        save.edit()->setText(name);
        save.accept();
        const bool open = save.result() == 0;
        if (stayedOpen) *stayedOpen = open;
        if (open) save.reject();
        return save.result();
    });
}

class ModePageTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DeviceFleet> m_fleet;
    std::unique_ptr<ModePage> m_page;
    QList<ShownBox> m_shown;

    std::string storePath() const { return m_dir->filePath(QStringLiteral("XMLTEST.XML")).toStdString(); }
    ModeStore store() const { return ModeStore(storePath()); }
    QByteArray storeBytes() const {
        QFile file(QString::fromStdString(storePath()));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    std::vector<std::string> names() const {
        std::vector<std::string> list;
        store().readXmlModeNames(list);
        return list;
    }
    void addStored(const std::string& name, const Rows& tx = {}, const Rows& rx = {}) {
        QCOMPARE(store().addXmlModeNode(name, MemoryListView(4, tx), MemoryListView(4, rx)), StoreStatus::Ok);
    }
    Rows storedRows(const std::string& name, bool tx) const {
        MemoryListView txRows, rxRows;
        store().readXmlModeNode(name, txRows, rxRows);
        return tx ? txRows.rows() : rxRows.rows();
    }
    static Rows listRows(const DeviceListView* list) {
        Rows rows;
        for (const QStringList& row : list->listModel()->rows()) {
            MemoryListView::Row cells;
            for (const QString& cell : row) cells.push_back(cell.toStdString());
            rows.push_back(cells);
        }
        return rows;
    }
    QString shownName() const { return FindControl<QLabel>(m_page.get(), ModePage::IDC_STATIC_MODE_NAME)->text(); }
    QPushButton* delButton() const { return FindControl<QPushButton>(m_page.get(), ModePage::IDC_BUTTON_DEL_MODE); }
    void selectMode(const QString& name) {
        m_page->m_cmbMode->setCurrentIndex(m_page->m_cmbMode->findText(name));
        m_page->OnSelectMode();
    }
    void openPage() {
        m_page = std::make_unique<ModePage>(storePath());
        m_page->resize(900, 500);
        m_page->show();
        m_page->activate();
    }

private Q_SLOTS:
    void initTestCase() {
        if (!NetworkReady()) QSKIP("needs a private network namespace (run scripts/test)");
        m_fleet = StartScannedFleet(MakeSimFleet(2, 3));
        QVERIFY(m_fleet);
    }
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_shown.clear();
        SystemDialogs::clearAnswers();
    }
    void cleanup() {
        m_page.reset();
        ModalDialog::clearAnswers();
        if (m_dir) chmod(m_dir->path().toLocal8Bit().constData(), 0700);
        m_dir.reset();
    }
    void cleanupTestCase() { m_fleet.reset(); }

    void activationShowsTheScannedDevicesAsANewMode() {
        addStored("b");
        addStored("NEW_MODE", {{"9", "Absent", "9", "0A0000000009"}});
        addStored("A");
        openPage();
        QCOMPARE(m_page->m_txList->itemCount(), 2);
        QCOMPARE(m_page->m_rxList->itemCount(), 3);
        QCOMPARE(shownName(), QStringLiteral("NEW_MODE"));
        QVERIFY(!delButton()->isEnabled());
        // Store order, the stored NEW_MODE selected but not loaded.
        QStringList entries;
        for (int i = 0; i < m_page->m_cmbMode->count(); ++i) entries.append(m_page->m_cmbMode->itemText(i));
        QCOMPARE(entries, (QStringList{QStringLiteral("b"), QStringLiteral("NEW_MODE"), QStringLiteral("A")}));
        QCOMPARE(m_page->m_cmbMode->currentIndex(), 1);
        QCOMPARE(m_page->m_txList->itemText(0, 1).toStdString(), m_fleet->devices()[0].name);

        selectMode(QStringLiteral("NEW_MODE"));
        QCOMPARE(m_page->m_txList->itemCount(), 1);
        QCOMPARE(m_page->m_rxList->itemCount(), 0);
        QVERIFY(delButton()->isEnabled());
        // Coming back to the page starts a new mode from the table again.
        m_page->activate();
        QCOMPARE(m_page->m_txList->itemCount(), 2);
        QVERIFY(!delButton()->isEnabled());
    }

    void saveUnderANewNameAndCopy() {
        addStored("Lobby", {{"1", "T", "1", "0A0000000001"}});
        openPage();
        m_page->m_rxList->listModel()->setItemText(0, 2, QStringLiteral("2"));
        AnswerSave(QStringLiteral("Hall"));
        m_page->OnBnClickedSaveMode();
        QCOMPARE(names(), (std::vector<std::string>{"Lobby", "Hall"}));
        QCOMPARE(storedRows("Hall", false), listRows(m_page->m_rxList));
        QCOMPARE(storedRows("Hall", true), listRows(m_page->m_txList));
        QCOMPARE(shownName(), QStringLiteral("Hall"));
        QVERIFY(delButton()->isEnabled());
        QCOMPARE(m_page->m_cmbMode->currentText(), QStringLiteral("Hall"));
    }

    void replacingAsksFirst_data() {
        QTest::addColumn<int>("answer");
        QTest::newRow("OK replaces") << int{ModalDialog::kIdOk};
        QTest::newRow("Cancel keeps the dialog open") << int{ModalDialog::kIdCancel};
    }
    void replacingAsksFirst() {
        QFETCH(int, answer);
        addStored("Lobby", {{"1", "Old", "1", "0A0000000001"}});
        addStored("Hall");
        openPage();
        const QByteArray before = storeBytes();
        bool stayedOpen = false;
        AnswerSave(QStringLiteral("Lobby"), &stayedOpen);
        AnswerBox(&m_shown, answer);
        m_page->OnBnClickedSaveMode();
        QCOMPARE(m_shown.size(), qsizetype{1});
        QCOMPARE(m_shown[0].message.section(QLatin1Char('\n'), 0, 0), QStringLiteral("are you sure change Lobby"));
        QVERIFY(m_shown[0].message.section(QLatin1Char('\n'), 1).contains(QStringLiteral("Lobby")));
        if (answer == ModalDialog::kIdOk) {
            QVERIFY(!stayedOpen);
            QCOMPARE(names(), (std::vector<std::string>{"Hall", "Lobby"}));
            QCOMPARE(storedRows("Lobby", true), listRows(m_page->m_txList));
            QCOMPARE(m_page->m_cmbMode->currentIndex(), m_page->m_cmbMode->count() - 1);
            QCOMPARE(m_page->m_cmbMode->currentText(), QStringLiteral("Lobby"));
        } else {
            QVERIFY(stayedOpen);
            QCOMPARE(storeBytes(), before);
            QCOMPARE(shownName(), QStringLiteral("NEW_MODE"));
        }
    }

    void nameIsLimitedAndNeverEmpty() {
        openPage();
        int maxLength = 0;
        ModalDialog::answerNext([&](ModalDialog& dialog) {
            maxLength = static_cast<SaveModeDialog&>(dialog).edit()->maxLength();
            return int{ModalDialog::kIdCancel};
        });
        m_page->OnBnClickedSaveMode();
        QCOMPARE(maxLength, 32);
        QVERIFY(names().empty());

        bool stayedOpen = false;
        AnswerSave(QString(), &stayedOpen);
        AnswerBox(&m_shown, 1);
        SystemDialogs::answerNextMessage(QMessageBox::Ok);
        m_page->OnBnClickedSaveMode();
        QVERIFY(stayedOpen);
        QCOMPARE(m_shown.size(), qsizetype{1});
        QCOMPARE(m_shown[0].title, QStringLiteral("warning"));
        QCOMPARE(m_shown[0].message.section(QLatin1Char('\n'), 0, 0), QStringLiteral("name is null!!!!!"));
        const auto system = SystemDialogs::takeShownMessages();
        QCOMPARE(system.size(), qsizetype{1});
        QCOMPARE(system[0].text, QStringLiteral("name is null!!!!!"));
        QVERIFY(names().empty());
    }

    void deleteAsksFirst() {
        addStored("Lobby", {{"1", "Old", "1", "0A0000000001"}});
        addStored("Hall");
        openPage();
        selectMode(QStringLiteral("Lobby"));
        AnswerBox(&m_shown, ModalDialog::kIdCancel);
        m_page->OnBnClickedDelMode();
        QCOMPARE(names(), (std::vector<std::string>{"Lobby", "Hall"}));
        QCOMPARE(shownName(), QStringLiteral("Lobby"));

        AnswerBox(&m_shown, ModalDialog::kIdOk);
        m_page->OnBnClickedDelMode();
        QCOMPARE(m_shown.size(), qsizetype{2});
        QCOMPARE(m_shown[1].message.section(QLatin1Char('\n'), 0, 0), QStringLiteral("are you sure delete Lobby"));
        QVERIFY(m_shown[1].message.section(QLatin1Char('\n'), 1).contains(QStringLiteral("Lobby")));
        QCOMPARE(names(), std::vector<std::string>{"Hall"});
        QCOMPARE(shownName(), QStringLiteral("NEW_MODE"));
        QVERIFY(!delButton()->isEnabled());
        QCOMPARE(m_page->m_rxList->itemCount(), 3);
        QCOMPARE(m_page->m_cmbMode->count(), 1);
    }

    void unwritableStoreWarnsAndKeepsTheOldContent() {
        addStored("Lobby", {{"1", "Old", "1", "0A0000000001"}});
        openPage();
        selectMode(QStringLiteral("Lobby"));
        const QByteArray before = storeBytes();
        chmod(m_dir->path().toLocal8Bit().constData(), 0500);
        NoFileWrites noWrites;

        AnswerSave(QStringLiteral("Lobby"));
        AnswerBox(&m_shown, ModalDialog::kIdOk);  // replace it
        AnswerBox(&m_shown, ModalDialog::kIdOk);  // the warning
        m_page->OnBnClickedSaveMode();
        AnswerSave(QStringLiteral("Hall"));
        AnswerBox(&m_shown, ModalDialog::kIdOk);
        m_page->OnBnClickedSaveMode();
        AnswerBox(&m_shown, ModalDialog::kIdOk);  // delete it
        AnswerBox(&m_shown, ModalDialog::kIdOk);
        m_page->OnBnClickedDelMode();

        QCOMPARE(m_shown.size(), qsizetype{5});
        const QString notSaved = QStringLiteral("mode not saved: mode file could not be written");
        QCOMPARE(m_shown[1].message, notSaved);
        QCOMPARE(m_shown[2].message, notSaved);
        QCOMPARE(m_shown[4].message, QStringLiteral("mode not deleted: mode file could not be written"));
        QCOMPARE(m_shown[4].title, QStringLiteral("warning"));
        QCOMPARE(storeBytes(), before);
        QCOMPARE(shownName(), QStringLiteral("Lobby"));
        QVERIFY(delButton()->isEnabled());
    }

    // A mode file damaged after the names were listed: both pages say so and keep their lists.
    void unreadableModeKeepsTheListsOnBothPages() {
        addStored("Lobby", {{"1", "Old", "1", "0A0000000001"}});
        openPage();
        ScanPage scan(storePath());
        scan.activate();
        scan.m_cmbMode->setCurrentIndex(scan.m_cmbMode->findText(QStringLiteral("Lobby")));
        const Rows modeRows = listRows(m_page->m_rxList), scanRows = listRows(scan.m_rxList);
        QVERIFY(!modeRows.empty());
        QFile file(QString::fromStdString(storePath()));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("<not a mode file");
        file.close();

        AnswerBox(&m_shown, ModalDialog::kIdOk);
        selectMode(QStringLiteral("Lobby"));
        AnswerBox(&m_shown, ModalDialog::kIdOk);
        scan.commands()->OnSelectMode();

        QCOMPARE(m_shown.size(), qsizetype{2});
        for (const auto& shown : m_shown)
            QVERIFY2(shown.message.startsWith(QStringLiteral("mode not loaded: ")), qPrintable(shown.message));
        QCOMPARE(listRows(m_page->m_rxList), modeRows);
        QCOMPARE(listRows(scan.m_rxList), scanRows);
    }

    void savedModeLoadsOnTheScanPage() {
        addStored("zeta");
        openPage();
        m_page->m_rxList->listModel()->setItemText(2, 2, QStringLiteral("7"));
        AnswerSave(QStringLiteral("Alpha"));
        m_page->OnBnClickedSaveMode();

        ScanPage scan(storePath());
        scan.activate();
        QStringList entries;
        for (int i = 0; i < scan.m_cmbMode->count(); ++i) entries.append(scan.m_cmbMode->itemText(i));
        QCOMPARE(entries, (QStringList{QStringLiteral("Alpha"), QStringLiteral("zeta")}));
        scan.m_cmbMode->setCurrentIndex(0);
        scan.commands()->OnSelectMode();
        QCOMPARE(listRows(scan.m_rxList), listRows(m_page->m_rxList));
        QCOMPARE(scan.m_rxList->itemText(2, 2), QStringLiteral("7"));
    }
};

}  // namespace

int RunModePageTest(int argc, char** argv) {
    ModePageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "mode_page_test.moc"
