// Spreadsheets as spreadsheet programs write them, and the rows an import refuses.
#include <gtest/gtest.h>

#include <cstring>

#include "csv_table.h"
#include "fleet_sheet.h"

namespace {

using Cells = std::vector<std::vector<std::string>>;

struct Dialect {
    const char* what;
    std::string text;
    char separator;
    Cells cells;
    std::vector<size_t> lines;
};

TEST(Csv, ReadsTheDialectsSpreadsheetsWrite) {
    const Dialect cases[] = {
        {"plain, LF", "mac,name\n02C0A5100001,Stage\n", ',', {{"mac", "name"}, {"02C0A5100001", "Stage"}}, {1, 2}},
        {"CRLF, no final line break",
         "mac,name\r\n02C0A5100001,Stage",
         ',',
         {{"mac", "name"}, {"02C0A5100001", "Stage"}},
         {1, 2}},
        {"BOM and semicolons",
         "\xEF\xBB\xBFmac;name;group\r\n02C0A5100001;Stage, left;3\r\n",
         ';',
         {{"mac", "name", "group"}, {"02C0A5100001", "Stage, left", "3"}},
         {1, 2}},
        {"quoted separators, quotes and line breaks; lines counted through them",
         "mac,name,id\n1,\"a, \"\"b\"\"\",2\n3,\"two\r\nlines\",4\n5,x,6\n",
         ',',
         {{"mac", "name", "id"}, {"1", "a, \"b\"", "2"}, {"3", "two\r\nlines", "4"}, {"5", "x", "6"}},
         {1, 2, 3, 5}},
        {"blank lines are not rows", "mac\n\n1\n\r\n2\n", ',', {{"mac"}, {"1"}, {"2"}}, {1, 3, 5}},
        {"a semicolon sheet with commas in the names",
         "mac;name\n1;a,b,c\n",
         ';',
         {{"mac", "name"}, {"1", "a,b,c"}},
         {1, 2}},
        {"a quoted header with a semicolon does not make it semicolon-separated",
         "\"a;b\",c\n1,2\n",
         ',',
         {{"a;b", "c"}, {"1", "2"}},
         {1, 2}},
        {"empty trailing cells", "mac,name,,\n1,,,\n", ',', {{"mac", "name", "", ""}, {"1", "", "", ""}}, {1, 2}},
        {"UTF-8 kept", "name\n\"Salle \xC3\xA9t\xC3\xA9\"\n", ',', {{"name"}, {"Salle \xC3\xA9t\xC3\xA9"}}, {1, 2}},
    };
    for (const Dialect& c : cases) {
        CsvTable table;
        std::string error;
        ASSERT_TRUE(ReadCsv(c.text, table, error)) << c.what << ": " << error;
        EXPECT_EQ(table.separator, c.separator) << c.what;
        Cells cells;
        std::vector<size_t> lines;
        for (const CsvRow& row : table.rows) cells.push_back(row.cells), lines.push_back(row.line);
        EXPECT_EQ(cells, c.cells) << c.what;
        EXPECT_EQ(lines, c.lines) << c.what;
    }
}

TEST(Csv, BrokenQuotingIsRefusedWithItsLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"mac,name\n1,ok\n2,\"open\n3,x\n", "line 3: a quoted cell never ends"},
        {"mac,name\n1,ok\n2,5\" screen\n", "line 3: a quote inside a cell that is not quoted"},
        {"mac,name\n\"1\"x,ok\n", "line 2: a quote inside"},
    };
    for (const auto& [text, reason] : cases) {
        CsvTable table;
        table.separator = '!';
        std::string error;
        EXPECT_FALSE(ReadCsv(text, table, error)) << text;
        EXPECT_EQ(error.rfind(reason, 0), 0u) << error;
        EXPECT_EQ(table.separator, '!') << "a refused file changes nothing";
    }
}

TEST(Csv, WrittenCellsReadBackAsTheyWere) {
    const std::vector<std::string> cells = {"plain", "a,b", "say \"hi\"", "two\nlines", " padded ", "", "semi;colon"};
    for (const char separator : {',', ';'}) {
        CsvTable table;
        std::string error;
        ASSERT_TRUE(ReadCsv(CsvLine({"h1", "h2", "h3", "h4", "h5", "h6", "h7"}, separator) + CsvLine(cells, separator),
                            table, error))
            << error;
        EXPECT_EQ(table.separator, separator);
        ASSERT_EQ(table.rows.size(), 2u);
        EXPECT_EQ(table.rows[1].cells, cells);
    }
}

TEST(Sheet, MacsInTheUsualSpellings) {
    for (const char* text : {"02C0A5200004", "02c0a5200004", "02:C0:A5:20:00:04", "02-c0-a5-20-00-04", "02C0.A520.0004",
                             " 02:C0:A5:20:00:04 "})
        EXPECT_EQ(SheetMac(text), "02C0A5200004") << text;
    for (const char* text :
         {"", "02C0A520000", "02C0A52000040", "02:C0-A5:20:00:04", "zz:C0:A5:20:00:04", "02C0.A5200004"})
        EXPECT_EQ(SheetMac(text), std::nullopt) << text;
}

TEST(Sheet, ExportReadsBackAsTheSameRows) {
    SheetEntry tx{DirectFamily::Tx, "02C0A5100001", "Stage \"left\", upper", 65535, 255, "127.0.0.10", "255.0.0.0",
                  "127.0.0.1",      "off"};
    SheetEntry rx{DirectFamily::Rx, "000000000001", " spaced ", 0, 0, "", "", "", ""};
    const std::string text = SheetText({tx, rx});
    EXPECT_EQ(text.substr(0, text.find('\n')), "kind,mac,name,groupId,deviceId,ip,mask,gateway,dhcp\r");
    EXPECT_NE(text.find("00:00:00:00:00:01"), std::string::npos) << "an all-digit MAC stays text in a spreadsheet";
    Sheet sheet;
    std::string error;
    ASSERT_TRUE(ReadSheet(text, true, sheet, error)) << error;
    EXPECT_TRUE(sheet.problems.empty());
    ASSERT_EQ(sheet.rows.size(), 2u);
    EXPECT_EQ(sheet.rows[0].kind, DirectFamily::Tx);
    EXPECT_EQ(sheet.rows[0].name, tx.name);
    EXPECT_EQ(sheet.rows[0].groupId, 65535);
    EXPECT_EQ(sheet.rows[0].deviceId, 255);
    EXPECT_EQ(sheet.rows[0].ip, (SheetAddress{127, 0, 0, 10}));
    EXPECT_EQ(sheet.rows[0].dhcp, false);
    EXPECT_EQ(sheet.rows[1].mac, "000000000001");
    EXPECT_EQ(sheet.rows[1].name, " spaced ");
    EXPECT_FALSE(sheet.rows[1].ip) << "blank cells leave their field alone";
    EXPECT_FALSE(sheet.rows[1].network());
}

// A renamed device must not plant a formula in the export; the import gives back the exact name,
// apostrophes people put there themselves included.
TEST(Sheet, FormulaLikeNamesAreNeutralisedAndReadBackExactly) {
    struct Case {
        std::string name;
        std::string cell;       // the name's cell in the file
        bool readsBack = true;  // else refused by the name rule, as a name typed with a control character
    } cases[] = {
        {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
        {"+1", "'+1"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\t=1", "'\t=1", false},
        {"\r=1", "\"'\r=1\"", false},
        {"'=1", "''=1"},
        {"''@x", "'''@x"},
        {"'quoted", "'quoted"},
        {"'", "'"},
        {"a=b", "a=b"},
        {"Stage - left", "Stage - left"},
    };
    for (const Case& c : cases) {
        SheetEntry entry{DirectFamily::Rx, "02C0A5200004", c.name, 1, 2, "", "", "", ""};
        const std::string text = SheetText({entry});
        const std::string row = text.substr(text.find("\r\n") + 2);
        EXPECT_EQ(row, "rx,02:C0:A5:20:00:04," + c.cell + ",1,2,,,,\r\n") << c.name;
        Sheet sheet;
        std::string error;
        ASSERT_TRUE(ReadSheet(text, false, sheet, error)) << error;
        if (!c.readsBack) {
            ASSERT_EQ(sheet.problems.size(), 1u) << c.name;
            EXPECT_NE(sheet.problems[0].text.find("holds a control character"), std::string::npos)
                << sheet.problems[0].text;
            continue;
        }
        ASSERT_EQ(sheet.rows.size(), 1u) << c.name;
        EXPECT_EQ(sheet.rows[0].name, c.name);
    }
}

TEST(Sheet, BadRowsAreReportedWithTheirLineAndLeftOut) {
    const std::string text =
        "MAC Address;Name;Group ID;Device ID;IP;Kind\n"
        "02C0A5200001;Good;1;2;999.1.1.1;rx\n"  // 2: the IP is not read without --network
        "02C0A5200002;;70000;;;\n"              // 3
        "02C0A5200003;;;256;;\n"                // 4
        "02C0A5200004;" +
        std::string(17, 'x') +
        "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9;;;;\n"  // 5: 33 bytes
        "02C0A5200005;\"" +
        std::string(32, 'y') +
        "\";;;;\n"                   // 6: 32 bytes is fine
        "not-a-mac;x;;;;\n"          // 7
        ";orphan;;;;\n"              // 8
        "02:c0:a5:20:00:09;a;;;;\n"  // 9
        "02C0A5200009;b;;;;\n"       // 10: the same MAC spelt otherwise
        "02C0A520000A;c;-1;;;\n"     // 11
        "02C0A520000B;c;;;;hub\n"    // 12
        ";;;;;\n"                    // 13: an empty row is skipped
        "02C0A520000C;;;;;\n";       // 14: nothing to change, still a row
    Sheet sheet;
    std::string error;
    ASSERT_TRUE(ReadSheet(text, false, sheet, error)) << error;
    std::vector<size_t> good;
    for (const SheetRow& r : sheet.rows) good.push_back(r.line);
    EXPECT_EQ(good, (std::vector<size_t>{2, 6, 14}));
    EXPECT_EQ(sheet.rows[0].kind, DirectFamily::Rx);
    EXPECT_FALSE(sheet.rows[0].ip);
    EXPECT_FALSE(sheet.rows[2].name || sheet.rows[2].groupId || sheet.rows[2].deviceId);

    const std::vector<std::pair<size_t, std::string>> expected = {{3, "group id"},
                                                                  {4, "device id"},
                                                                  {5, "name is 33 bytes long (at most 32)"},
                                                                  {7, "\"not-a-mac\" is not a MAC address"},
                                                                  {8, "no MAC"},
                                                                  {9, "is on more than one row"},
                                                                  {10, "is on more than one row"},
                                                                  {11, "group id"},
                                                                  {12, "kind \"hub\""}};
    ASSERT_EQ(sheet.problems.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(sheet.problems[i].line, expected[i].first) << sheet.problems[i].text;
        EXPECT_NE(sheet.problems[i].text.find(expected[i].second), std::string::npos)
            << "line " << expected[i].first << ": " << sheet.problems[i].text;
    }

    Sheet network;
    ASSERT_TRUE(ReadSheet(text, true, network, error)) << error;
    ASSERT_FALSE(network.problems.empty());
    EXPECT_EQ(network.problems[0].line, 2u);
    EXPECT_NE(network.problems[0].text.find("IP \"999.1.1.1\""), std::string::npos) << network.problems[0].text;
}

TEST(Sheet, FilesThatCannotBeUsedAtAll) {
    for (const char* text : {"", "name,group\nx,1\n", "mac,name\n1,\"open\n"}) {
        Sheet sheet;
        std::string error;
        EXPECT_FALSE(ReadSheet(text, false, sheet, error)) << text;
        EXPECT_FALSE(error.empty());
    }
}

TEST(Sheet, ARowPlansOnlyItsNonBlankFieldsThatDiffer) {
    DeviceInfo now{};
    std::memcpy(now.name, "RX-01", 5);
    now.groupId = 1;
    now.deviceId = 3;
    const uint8_t mac[6] = {0x02, 0xC0, 0xA5, 0x20, 0x00, 0x03};
    std::memcpy(now.macAddress, mac, 6);
    SheetRow row;
    row.mac = "02C0A5200003";
    row.groupId = 1;  // same
    row.deviceId = 9;
    row.ip = SheetAddress{127, 0, 0, 60};
    row.dhcp = false;  // same
    NetSettings net;
    net.ipSetup = {127, 0, 0, 12, 255, 0, 0, 0, 127, 0, 0, 1};
    const RestorePlan plan = PlanSheetRow(row, now, net);
    ASSERT_EQ(plan.changes.size(), 2u);
    EXPECT_EQ(FieldChangeText(plan.changes[0]), "device-id: 3 \u2192 9");
    EXPECT_EQ(FieldChangeText(plan.changes[1]), "ip: 127.0.0.12 \u2192 127.0.0.60");
    ASSERT_TRUE(plan.netWanted);
    EXPECT_EQ(plan.netWanted->ipSetup[3], 60);
    EXPECT_EQ(plan.netWanted->ipSetup[7], 0) << "the mask stays";

    const RestorePlan withoutNetwork = PlanSheetRow(row, now, std::nullopt);
    EXPECT_EQ(withoutNetwork.changes.size(), 1u);
    EXPECT_FALSE(withoutNetwork.netWanted);
}

}  // namespace
