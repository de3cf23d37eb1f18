// The Fleet tab's device model and its filter: what each column shows, numbers and addresses
// sorting by value, the filter box and the kind and online filters, presence as the inventory keeps
// it, rows following a scan's replies, and the routing marks.
#include <QApplication>
#include <QBrush>
#include <QDateTime>
#include <QMimeData>
#include <QPalette>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>

#include "fleet_filter_model.h"
#include "fleet_model.h"
#include "inventory.h"
#include "routing_matrix_model.h"

namespace {

constexpr TimeMs kNow = 1'800'000'000'000;

SeenDevice Seen(const std::string& mac, DeviceKind kind, const std::string& name, const std::string& ip, int group) {
    SeenDevice s;
    s.mac = mac;
    s.kind = kind;
    s.name = name;
    s.ip = ip;
    s.groupId = group;
    return s;
}

DeviceRecord Record(int64_t number, SeenDevice seen, bool online = true, TimeMs lastSeen = kNow) {
    DeviceRecord d;
    d.number = number;
    d.last = std::move(seen);
    d.online = online;
    d.lastSeen = lastSeen;
    return d;
}

// Two transmitters, three receivers; number 10 sorts after 2, 127.0.0.9 before 127.0.0.10.
std::vector<DeviceRecord> SmallFleet() {
    return {Record(1, Seen("02C0A5000001", DeviceKind::Tx, "Lobby camera", "127.0.0.10", 1)),
            Record(2, Seen("02C0A5000002", DeviceKind::Tx, "Stage", "127.0.0.9", 2)),
            Record(10, Seen("02C0A5000010", DeviceKind::Rx, "Lobby left", "127.0.0.20", 1)),
            Record(3, Seen("02C0A50000AB", DeviceKind::Rx, "Bar", "127.0.0.21", 2), false, kNow - 180'000),
            Record(4, Seen("02C0A5000004", DeviceKind::Rx, "Kitchen", "10.1.2.3", 1))};
}

QStringList Texts(std::initializer_list<const char*> texts) {
    QStringList list;
    for (const char* text : texts) list << QString::fromUtf8(text);
    return list;
}

QStringList Column(const QAbstractItemModel& model, int column) {
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row) texts << model.index(row, column).data().toString();
    return texts;
}

}  // namespace

class FleetModelTest : public QObject {
    Q_OBJECT

    FleetModel m_model;
    FleetFilterModel m_filter;

private Q_SLOTS:
    void init() {
        m_model.setClock([] { return kNow; });
        m_model.setDevices(SmallFleet());
        m_model.clearMarks();
        m_filter.setSourceModel(&m_model);
        m_filter.setText({});
        m_filter.setKind(std::nullopt);
        m_filter.setOnline(std::nullopt);
        m_filter.sort(-1);
    }

    void columnsShowTheRecord() {
        QCOMPARE(m_model.rowCount(), 5);
        QCOMPARE(m_model.columnCount(), int{FleetModel::ColumnCount});
        QStringList row;
        for (int c = 0; c < FleetModel::ColumnCount; ++c) row << m_model.index(3, c).data().toString();
        QCOMPARE(
            row,
            (Texts({"3", "RX", "Bar", "127.0.0.21", "02C0A50000AB", "2", "0", "", "offline, last seen 3 min ago"})));
        QCOMPARE(m_model.index(0, FleetModel::StateColumn).data().toString(), QStringLiteral("online"));
        // Offline rows are grey; online rows keep the view's colour.
        QCOMPARE(m_model.index(3, FleetModel::NameColumn).data(Qt::ForegroundRole).value<QBrush>(),
                 QGuiApplication::palette().brush(QPalette::Disabled, QPalette::Text));
        QVERIFY(!m_model.index(0, FleetModel::NameColumn).data(Qt::ForegroundRole).isValid());
    }

    void sortsByValue_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QStringList>("names");  // ascending
        QTest::newRow("number: 10 after 4")
            << int{FleetModel::NumberColumn} << Texts({"Lobby camera", "Stage", "Bar", "Kitchen", "Lobby left"});
        QTest::newRow("address by value")
            << int{FleetModel::IpColumn} << Texts({"Kitchen", "Stage", "Lobby camera", "Lobby left", "Bar"});
        QTest::newRow("state: the offline device first")
            << int{FleetModel::StateColumn} << Texts({"Bar", "Lobby camera", "Stage", "Lobby left", "Kitchen"});
    }
    void sortsByValue() {
        QFETCH(int, column);
        QFETCH(QStringList, names);
        m_filter.sort(column, Qt::AscendingOrder);
        QCOMPARE(Column(m_filter, FleetModel::NameColumn), names);
    }

    void filters_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");    // -1 any, else DeviceKind
        QTest::addColumn<int>("online");  // -1 any, 0 offline, 1 online
        QTest::addColumn<QStringList>("numbers");
        QTest::newRow("nothing: all") << QString() << -1 << -1 << Texts({"1", "2", "10", "3", "4"});
        QTest::newRow("name, any case") << QStringLiteral("LOBBY") << -1 << -1 << Texts({"1", "10"});
        QTest::newRow("address part") << QStringLiteral("127.0.0.2") << -1 << -1 << Texts({"10", "3"});
        QTest::newRow("MAC, lower case") << QStringLiteral("a50000ab") << -1 << -1 << Texts({"3"});
        QTest::newRow("number, and the addresses holding it")
            << QStringLiteral("10") << -1 << -1 << Texts({"1", "10", "4"});
        QTest::newRow("receivers") << QString() << int(DeviceKind::Rx) << -1 << Texts({"10", "3", "4"});
        QTest::newRow("offline") << QString() << -1 << 0 << Texts({"3"});
        QTest::newRow("online transmitters named lobby")
            << QStringLiteral(" lobby ") << int(DeviceKind::Tx) << 1 << Texts({"1"});
        QTest::newRow("no match") << QStringLiteral("zz") << -1 << -1 << QStringList{};
    }
    void filters() {
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(int, online);
        QFETCH(QStringList, numbers);
        m_filter.setText(text);
        m_filter.setKind(kind < 0 ? std::nullopt : std::optional<DeviceKind>(static_cast<DeviceKind>(kind)));
        m_filter.setOnline(online < 0 ? std::nullopt : std::optional<bool>(online == 1));
        QCOMPARE(Column(m_filter, FleetModel::NumberColumn), numbers);
    }

    // Presence comes from the inventory: a receiver two scans missed is offline, the one a third
    // scan sees at a new address is online there.
    void presenceFromTheInventory() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        TimeMs clock = kNow;
        InventoryOptions options;
        options.clock = [&] { return clock; };
        auto inventory = Inventory::Open(dir.filePath(QStringLiteral("inventory.sqlite")).toStdString(), options);
        const SeenDevice tx = Seen("02C0A5000001", DeviceKind::Tx, "TX", "127.0.0.10", 1);
        const SeenDevice rx = Seen("02C0A5000002", DeviceKind::Rx, "RX", "127.0.0.11", 1);
        inventory->recordScan({tx, rx}, {}, Origin::Window);
        for (int i = 0; i < 2; ++i) {
            clock += 60'000;
            inventory->recordScan({tx}, {}, Origin::Window);
        }
        m_model.setClock([&] { return clock; });
        m_model.setDevices(inventory->devices());
        QCOMPARE(Column(m_model, FleetModel::StateColumn), (Texts({"online", "offline, last seen 2 min ago"})));

        SeenDevice moved = rx;
        moved.ip = "127.0.0.12";
        inventory->recordScan({tx, moved}, {}, Origin::Window);
        m_model.setDevices(inventory->devices());
        QCOMPARE(Column(m_model, FleetModel::StateColumn), (Texts({"online", "online"})));
        QCOMPARE(m_model.index(1, FleetModel::IpColumn).data().toString(), QStringLiteral("127.0.0.12"));
    }

    // A scan's replies update rows in place, bring offline devices back and add new ones; the
    // filter follows without being told.
    void repliesUpdateRowsAsTheyArrive() {
        m_filter.setOnline(true);
        QCOMPARE(m_filter.rowCount(), 4);
        m_model.noteSeen(Seen("02C0A50000AB", DeviceKind::Rx, "Bar", "127.0.0.30", 2));
        QCOMPARE(m_filter.rowCount(), 5);
        QCOMPARE(m_model.index(3, FleetModel::IpColumn).data().toString(), QStringLiteral("127.0.0.30"));
        m_model.noteSeen(Seen("02C0A50000FF", DeviceKind::Rx, "New", "127.0.0.31", 0));
        QCOMPARE(m_filter.rowCount(), 6);
        QCOMPARE(m_model.rowOf("02C0A50000FF"), 5);
        m_model.removeDevice("02C0A5000002");
        QCOMPARE(m_model.rowOf("02C0A50000FF"), 4);
        QCOMPARE(m_model.rowOf("02C0A5000002"), -1);
        m_filter.setText(QStringLiteral("new"));
        QCOMPARE(Column(m_filter, FleetModel::NameColumn), Texts({"New"}));
    }

    void marksShowAndSurviveARefill() {
        m_model.setMark("02C0A5000010", RowMark::Pending);
        m_model.setMark("02C0A5000004", RowMark::Failed);
        QCOMPARE(m_model.index(2, FleetModel::StateColumn).data().toString(), QStringLiteral("routing…"));
        QCOMPARE(m_model.index(4, FleetModel::StateColumn).data().toString(), QStringLiteral("route failed"));
        QCOMPARE(m_model.index(4, 0).data(FleetModel::MarkRole).toInt(), int(RowMark::Failed));
        m_model.setDevices(SmallFleet());
        QCOMPARE(m_model.mark(2), RowMark::Pending);
        QCOMPARE(m_model.mark(4), RowMark::Failed);
        m_model.clearMarks();
        QCOMPARE(m_model.mark(2), RowMark::None);
    }

    // Receivers by transmitters over the same filter: marks where routed, staged routes pending,
    // failed receivers coloured, headers named with the whole name in the tooltip.
    void matrixMarksRoutesAndFollowsTheFilter() {
        RoutingMatrixModel matrix(&m_model, &m_filter);
        const auto cells = [&] {
            QStringList rows;
            for (int r = 0; r < matrix.rowCount(); ++r) {
                QString row = matrix.headerData(r, Qt::Vertical).toString() + QLatin1Char(':');
                for (int c = 0; c < matrix.columnCount(); ++c) {
                    const QString mark = matrix.index(r, c).data().toString();
                    row += mark.isEmpty() ? QStringLiteral(".") : mark;
                }
                rows << row;
            }
            return rows;
        };
        QCOMPARE(matrix.columnCount(), 2);
        QCOMPARE(matrix.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Lobby camera"));
        QCOMPARE(matrix.headerData(1, Qt::Horizontal, Qt::ToolTipRole).toString(),
                 QStringLiteral("Stage (127.0.0.9, 02C0A5000002), group 2\nDrag onto receivers to route them here; "
                                "select several by their names first."));
        QCOMPARE(cells(), Texts({"Lobby left:●.", "Bar:.●", "Kitchen:●."}));

        matrix.stage("02C0A50000AB", 1);
        QCOMPARE(cells(), Texts({"Lobby left:●.", "Bar:○●", "Kitchen:●."}));
        m_model.setMark("02C0A5000004", RowMark::Failed);
        QVERIFY(matrix.index(2, 0).data(Qt::BackgroundRole).isValid());
        QVERIFY(!matrix.index(0, 0).data(Qt::BackgroundRole).isValid());

        m_filter.setText(QStringLiteral("lobby"));
        QCOMPARE(cells(), Texts({"Lobby left:●"}));
        m_filter.setText({});
        m_model.noteGroupId("02C0A50000AB", 1);
        matrix.clearStaged();
        QCOMPARE(cells(), Texts({"Lobby left:●.", "Bar:●.", "Kitchen:●."}));
    }

    // A filter that finds receivers only (a name, the kind "RX") keeps every transmitter to route
    // to, and the coverage line says what is left out.
    void matrixKeepsTransmittersTheFilterMisses() {
        RoutingMatrixModel matrix(&m_model, &m_filter);
        struct Case {
            const char* text;
            std::optional<DeviceKind> kind;
            QStringList columns;
            const char* coverage;
        };
        const QStringList both = Texts({"Lobby camera", "Stage"});
        const Case cases[] = {
            {"", std::nullopt, both, "Matrix: 3 receivers; 2 transmitters"},
            {"kitchen", std::nullopt, both, "Matrix: 1 of 3 receivers; all 2 transmitters (the filter matches none)"},
            {"", DeviceKind::Rx, both, "Matrix: 3 receivers; all 2 transmitters (the filter matches none)"},
            {"lobby", std::nullopt, Texts({"Lobby camera"}), "Matrix: 1 of 3 receivers; 1 of 2 transmitters"},
            {"nothing like it", std::nullopt, both,
             "Matrix: 0 of 3 receivers; all 2 transmitters (the filter matches none)"},
        };
        for (const Case& c : cases) {
            m_filter.setText(QString::fromUtf8(c.text));
            m_filter.setKind(c.kind);
            QStringList columns;
            for (int column = 0; column < matrix.columnCount(); ++column)
                columns << matrix.headerData(column, Qt::Horizontal).toString();
            QCOMPARE(columns, c.columns);
            QCOMPARE(matrix.coverageText(), QString::fromUtf8(c.coverage));
        }
        // The transmitters kept route as any: a cell's group is its column's.
        m_filter.setKind(std::nullopt);
        m_filter.setText(QStringLiteral("kitchen"));
        QCOMPARE(matrix.groupOfColumn(1), 2);
        QCOMPARE(matrix.index(0, 0).data().toString(), QStringLiteral("●"));
        // A transmitter new to the fleet joins the columns although the filter hides it.
        m_model.noteSeen(Seen("02C0A5000005", DeviceKind::Tx, "Annex", "127.0.0.11", 5));
        QCOMPARE(matrix.columnCount(), 3);
    }

    // For screen readers a cell and the headers say receiver, transmitter and state.
    void matrixNamesCellsForScreenReaders() {
        RoutingMatrixModel matrix(&m_model, &m_filter);
        matrix.stage("02C0A50000AB", 1);
        m_model.setMark("02C0A5000004", RowMark::Failed);
        const std::vector<std::pair<QVariant, const char*>> texts{
            {matrix.index(0, 0).data(Qt::AccessibleTextRole), "receiver Lobby left, transmitter Lobby camera: routed"},
            {matrix.index(0, 1).data(Qt::AccessibleTextRole), "receiver Lobby left, transmitter Stage: not routed"},
            {matrix.index(1, 0).data(Qt::AccessibleTextRole), "receiver Bar, transmitter Lobby camera: route staged"},
            {matrix.index(2, 0).data(Qt::AccessibleTextRole),
             "receiver Kitchen, transmitter Lobby camera: routed (route failed)"},
            {matrix.headerData(1, Qt::Vertical, Qt::AccessibleTextRole), "receiver Bar, routed to Stage"},
            {matrix.headerData(1, Qt::Horizontal, Qt::AccessibleTextRole), "transmitter Stage, group 2"},
        };
        for (const auto& [text, expected] : texts) QCOMPARE(text.toString(), QString::fromUtf8(expected));
    }

    // "not sent: offline since 10:42" when nothing went to a receiver the last scan missed.
    void notSentSaysSinceWhen() {
        QDateTime seen(QDate(2027, 1, 14), QTime(10, 42));
        DeviceRecord offline =
            Record(5, Seen("02C0A5000005", DeviceKind::Rx, "Annex", "127.0.0.30", 1), false, seen.toMSecsSinceEpoch());
        QCOMPARE(FleetModel::NotSentText(offline, seen.addSecs(3600).toMSecsSinceEpoch()),
                 QStringLiteral("not sent: offline since 10:42"));
        QCOMPARE(FleetModel::NotSentText(offline, seen.addDays(2).toMSecsSinceEpoch()),
                 QStringLiteral("not sent: offline since 2027-01-14 10:42"));
        offline.online = true;
        QCOMPARE(FleetModel::NotSentText(offline, kNow), QStringLiteral("not sent: not in the last scan"));
    }

    // Only a transmitter the fleet has drops, and only onto a cell; the drop names the receiver's
    // row and the transmitter's group, found by MAC when the drop lands.
    void matrixTakesDroppedTransmittersOnly() {
        RoutingMatrixModel matrix(&m_model, &m_filter);
        QSignalSpy dropped(&matrix, &RoutingMatrixModel::transmitterDropped);
        const auto carrying = [](const char* mac) {
            auto data = std::make_unique<QMimeData>();
            data->setData(QString::fromLatin1(RoutingMatrixModel::kTransmitterMime), QByteArray(mac));
            return data;
        };
        auto asText = std::make_unique<QMimeData>();
        asText->setText(QStringLiteral("02C0A5000002"));
        struct Case {
            const char* what;
            std::unique_ptr<QMimeData> data;
            QModelIndex at;
            bool takes;
        };
        Case cases[] = {
            {"a transmitter's column", std::unique_ptr<QMimeData>(matrix.transmitterData(1)), matrix.index(1, 0), true},
            {"a receiver", carrying("02C0A50000AB"), matrix.index(1, 0), false},
            {"a MAC the fleet does not have", carrying("02C0A5FFFFFF"), matrix.index(1, 0), false},
            {"nothing", carrying(""), matrix.index(1, 0), false},
            {"plain text", std::move(asText), matrix.index(1, 0), false},
            {"onto no cell", std::unique_ptr<QMimeData>(matrix.transmitterData(1)), QModelIndex(), false},
        };
        for (Case& c : cases) {
            QVERIFY2(matrix.canDropMimeData(c.data.get(), Qt::CopyAction, -1, -1, c.at) == c.takes, c.what);
            QVERIFY2(matrix.dropMimeData(c.data.get(), Qt::CopyAction, -1, -1, c.at) == c.takes, c.what);
        }
        QCOMPARE(dropped.size(), 1);
        QCOMPARE(dropped[0][0].toInt(), 1);
        QCOMPARE(dropped[0][1].toInt(), 2);
        QVERIFY(matrix.flags(matrix.index(0, 0)) & Qt::ItemIsDropEnabled);
    }

    // With receivers a filter keeps every other one of, a keystroke, a batch of replies (new and
    // changed devices) are each one reset of the matrix, not one per range of rows; a mark or a
    // route repaints the receiver's row (a transmitter's: its column), sorts nothing again, and a
    // batch of replies that changes nothing sends nothing.
    void matrixSettlesOncePerBulkChange() {
        std::vector<DeviceRecord> fleet = SmallFleet();
        for (int i = 0; i < 30; ++i) {
            const std::string mac =
                "02C0A50001" + QString::number(i, 16).rightJustified(2, QLatin1Char('0')).toUpper().toStdString();
            fleet.push_back(Record(20 + i, Seen(mac, DeviceKind::Rx, i % 2 ? "Hall" : "Lobby", "127.0.1.1", 1)));
        }
        m_model.setDevices(fleet);
        m_filter.sort(FleetModel::NumberColumn);
        RoutingMatrixModel matrix(&m_model, &m_filter);
        QSignalSpy resets(&matrix, &QAbstractItemModel::modelReset);
        QSignalSpy cells(&matrix, &QAbstractItemModel::dataChanged);
        QSignalSpy fleetChanges(&m_model, &QAbstractItemModel::dataChanged);
        QSignalSpy sorts(&m_filter, &QAbstractItemModel::layoutChanged);

        m_filter.setText(QStringLiteral("lobby"));
        QCOMPARE(resets.size(), 1);
        QCOMPARE(matrix.rowCount(), 16);  // "Lobby left" and 15 of the 30
        m_filter.setText({});
        QCOMPARE(resets.size(), 2);
        QCOMPARE(matrix.rowCount(), 33);

        std::vector<SeenDevice> replies;
        for (int i = 0; i < 8; ++i)
            replies.push_back(Seen("02C0A50002" + std::to_string(10 + i), DeviceKind::Rx, "New", "127.0.2.1", 2));
        replies.push_back(Seen("02C0A5000004", DeviceKind::Rx, "Kitchen", "10.1.2.3", 2));  // routed elsewhere
        resets.clear();
        m_model.noteSeen(replies);
        QCOMPARE(resets.size(), 1);
        QCOMPARE(matrix.rowCount(), 41);
        fleetChanges.clear();
        m_model.noteSeen(replies);
        QCOMPARE(fleetChanges.size(), 0);

        const auto only = [&](int rows, int columns) {
            QCOMPARE(cells.size(), 1);
            const QModelIndex from = cells[0][0].value<QModelIndex>(), to = cells[0][1].value<QModelIndex>();
            QCOMPARE(to.row() - from.row() + 1, rows);
            QCOMPARE(to.column() - from.column() + 1, columns);
            cells.clear();
        };
        cells.clear();
        sorts.clear();
        m_model.setMark("02C0A5000004", RowMark::Failed);
        only(1, 2);
        m_model.noteGroupId("02C0A5000004", 1);
        only(1, 2);
        m_model.noteGroupId("02C0A5000002", 7);
        only(41, 1);
        QCOMPARE(sorts.size(), 0);
        matrix.stage("02C0A5000010", 2);
        only(1, 2);
    }

    void addressValues() {
        const std::vector<std::pair<std::string, quint32>> cases{{"127.0.0.1", 0x7F000001u},
                                                                 {"255.255.255.255", 0xFFFFFFFFu},
                                                                 {"1.2.3", 0},
                                                                 {"1.2.3.4.5", 0},
                                                                 {"1.2.3.256", 0},
                                                                 {"1..3.4", 0},
                                                                 {"", 0},
                                                                 {"a.b.c.d", 0}};
        for (const auto& [text, value] : cases) QCOMPARE(FleetModel::AddressValue(text), value);
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    FleetModelTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "fleet_model_test.moc"
