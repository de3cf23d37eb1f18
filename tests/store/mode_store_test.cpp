#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

#include "store_file.h"

#include "base/services.h"
#include "mode_store.h"
#include "routing_rows.h"

namespace fs = std::filesystem;

namespace {

using Rows = std::vector<MemoryListView::Row>;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

const std::string kLobbyFile = ReadFile(fs::path(STORE_TEST_DATA) / "lobby.xml");
const Rows kLobbyTx = {{"1", "Encoder-1", "1", "0A1B2C3D4E5F"}};
const Rows kLobbyRx = {{"1", "Screen-1", "1", "0A1B2C3D4E60"}, {"2", "Screen-2", "1", "0A1B2C3D4E61"}};

class ModeStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/corvane-store-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_path = m_dir / "XMLTEST.XML";
        IptvSetLogSink([this](LogStream, std::string_view line) { m_log += line; });
    }
    void TearDown() override {
        IptvResetLogSink();
        fs::remove_all(m_dir);
    }

    ModeStore store() const { return ModeStore(m_path.string()); }

    std::vector<std::string> names() const {
        std::vector<std::string> result;
        EXPECT_EQ(store().readXmlModeNames(result), StoreStatus::Ok);
        return result;
    }

    std::pair<Rows, Rows> load(const std::string& name, StoreStatus expected = StoreStatus::Ok) const {
        MemoryListView tx;
        MemoryListView rx;
        EXPECT_EQ(store().readXmlModeNode(name, tx, rx), expected) << name;
        return {tx.rows(), rx.rows()};
    }

    StoreStatus add(const std::string& name, const Rows& tx, const Rows& rx) const {
        return store().addXmlModeNode(name, MemoryListView(4, tx), MemoryListView(4, rx));
    }

    // Every entry of the store's folder other than the store itself and its lock file, which stays.
    std::vector<std::string> strayFiles() const {
        std::vector<std::string> result;
        for (const auto& entry : fs::directory_iterator(m_dir)) {
            if (entry.path() != m_path && entry.path().string() != m_path.string() + ".lock") {
                result.push_back(entry.path().filename().string());
            }
        }
        return result;
    }

    fs::path m_dir;
    fs::path m_path;
    std::string m_log;
};

TEST_F(ModeStoreTest, FirstAddWritesTheExactFileAndReadsBack) {
    EXPECT_EQ(add("Lobby", kLobbyTx, kLobbyRx), StoreStatus::Ok);
    EXPECT_EQ(ReadFile(m_path), kLobbyFile);
    EXPECT_NE(m_log.find("XMLTEST faild!!"), std::string::npos);
    EXPECT_EQ(names(), std::vector<std::string>{"Lobby"});
    EXPECT_EQ(load("Lobby"), std::make_pair(kLobbyTx, kLobbyRx));
    EXPECT_TRUE(strayFiles().empty());
}

TEST_F(ModeStoreTest, CreatesAMissingParentFolder) {
    m_path = m_dir / "a" / "b" / "XMLTEST.XML";
    EXPECT_EQ(add("Lobby", kLobbyTx, kLobbyRx), StoreStatus::Ok);
    EXPECT_EQ(ReadFile(m_path), kLobbyFile);
}

TEST_F(ModeStoreTest, EmptyListsGiveEmptyParts) {
    ASSERT_EQ(add("Empty", {}, {}), StoreStatus::Ok);
    EXPECT_EQ(ReadFile(m_path), R"(<ROOT ID="12345"><MODE NAME="Empty"><TX/><RX/></MODE></ROOT>)");
    EXPECT_EQ(load("Empty"), std::make_pair(Rows{}, Rows{}));
}

TEST_F(ModeStoreTest, DuplicateNamesAreListedAndRemovedOneAtATime) {
    const Rows first = {{"1", "first", "1", "0A0000000001"}};
    const Rows second = {{"2", "second", "2", "0A0000000002"}};
    ASSERT_EQ(add("A", first, {}), StoreStatus::Ok);
    ASSERT_EQ(add("B", {}, {}), StoreStatus::Ok);
    ASSERT_EQ(add("A", second, {}), StoreStatus::Ok);
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "A"}));
    EXPECT_EQ(load("A").first, first);

    EXPECT_EQ(store().removeXmlModeNode("A"), StoreStatus::Ok);
    EXPECT_EQ(names(), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(load("A").first, second);

    EXPECT_EQ(store().removeXmlModeNode("A"), StoreStatus::Ok);
    EXPECT_EQ(names(), std::vector<std::string>{"B"});
    EXPECT_NE(m_log.find("removeXmlModeNode\n"), std::string::npos);
}

TEST_F(ModeStoreTest, NamesCompareExactlyAndAMissingNameChangesNothing) {
    WriteFile(m_path, kLobbyFile);
    for (const std::string name : {"lobby", "Lobby ", "LOBBY", ""}) {
        EXPECT_EQ(load(name, StoreStatus::NotFound), std::make_pair(Rows{}, Rows{}));
        EXPECT_EQ(store().removeXmlModeNode(name), StoreStatus::NotFound) << name;
        EXPECT_EQ(ReadFile(m_path), kLobbyFile) << name;
    }
}

TEST_F(ModeStoreTest, ListingAndLoadingAppendToWhatIsThere) {
    WriteFile(m_path, kLobbyFile);
    std::vector<std::string> list = {"kept"};
    EXPECT_EQ(store().readXmlModeNames(list), StoreStatus::Ok);
    EXPECT_EQ(list, (std::vector<std::string>{"kept", "Lobby"}));

    // Rows go in at the mode's own indices, ahead of rows already in the list.
    MemoryListView tx(4, {{"9", "old", "9", "0A0000000009"}});
    MemoryListView rx;
    EXPECT_EQ(store().readXmlModeNode("Lobby", tx, rx), StoreStatus::Ok);
    EXPECT_EQ(tx.rows(), (Rows{kLobbyTx[0], {"9", "old", "9", "0A0000000009"}}));
}

TEST_F(ModeStoreTest, ColumnsBeyondTheFourthAreDroppedAndMissingOnesOmitted) {
    const ModeStore modes = store();
    ASSERT_EQ(modes.addXmlModeNode("Narrow", MemoryListView(2, {{"1", "a"}}),
                                   MemoryListView(6, {{"2", "b", "3", "0A0000000004", "x", "y"}})),
              StoreStatus::Ok);
    EXPECT_EQ(ReadFile(m_path), R"(<ROOT ID="12345"><MODE NAME="Narrow"><TX><NODE id="1" name="a"/></TX>)"
                                R"(<RX><NODE id="2" name="b" chanel="3" mac="0A0000000004"/></RX></MODE></ROOT>)");

    MemoryListView tx(4);
    MemoryListView rx(2);
    EXPECT_EQ(modes.readXmlModeNode("Narrow", tx, rx), StoreStatus::Ok);
    EXPECT_EQ(tx.rows(), (Rows{{"1", "a", "", ""}}));
    EXPECT_EQ(rx.rows(), (Rows{{"2", "b"}}));
}

// A mode's name is one line wherever it is listed: a name with a control character, or none, is
// refused by every change and the file is left as it was.
TEST_F(ModeStoreTest, NamesWithControlCharactersAreRefused) {
    WriteFile(m_path, kLobbyFile);
    for (const std::string& name :
         {std::string(), std::string("two\nlines"), std::string("\x1b[2Jclear"), std::string("tab\there"),
          std::string("del\x7f"), std::string("c1 \xC2\x85"), std::string("bad \xFF utf-8")}) {
        EXPECT_FALSE(IsModeName(name));
        EXPECT_EQ(add(name, kLobbyTx, {}), StoreStatus::BadName);
        EXPECT_EQ(store().replaceXmlModeNode(name, MemoryListView(4, kLobbyTx), MemoryListView()),
                  StoreStatus::BadName);
        EXPECT_EQ(ReadFile(m_path), kLobbyFile);
    }
    EXPECT_TRUE(IsModeName("Salle \u2013 caf\u00e9 <A&B>"));
    EXPECT_STREQ(StoreStatusText(StoreStatus::BadName), "a mode name cannot be empty or hold a control character");
}

TEST_F(ModeStoreTest, NonAsciiAndMarkupCharactersRoundTrip) {
    const std::string name = "Salle de r\u00e9union \u2013 \u4f1a\u8b70\u5ba4";
    const Rows tx = {{"1", "Caf\u00e9 <A&B> \"q\" 'x'", "1", "0A0000000001"}};
    ASSERT_EQ(add(name, tx, {}), StoreStatus::Ok);
    // Stored as UTF-8 text, not as character references.
    const std::string file = ReadFile(m_path);
    EXPECT_NE(file.find("NAME=\"" + name + "\""), std::string::npos) << file;
    EXPECT_EQ(names(), std::vector<std::string>{name});
    EXPECT_EQ(load(name).first, tx);
}

TEST_F(ModeStoreTest, HandWrittenFileWithExtraAttributesAndMissingParts) {
    fs::copy_file(fs::path(STORE_TEST_DATA) / "handwritten.xml", m_path);
    // Every attribute of every mode is listed, and any of them finds the mode.
    EXPECT_EQ(names(), (std::vector<std::string>{"Hall", "spare", "Stage"}));
    // No TX part; cells named before "id" have no row yet; a node without "id" makes none.
    const std::pair<Rows, Rows> hall = {{}, {{"7", "Wall", "3", ""}}};
    EXPECT_EQ(load("Hall"), hall);
    EXPECT_EQ(load("spare"), hall);
    // Of two TX parts the last counts; other children are ignored.
    EXPECT_EQ(load("Stage"), std::make_pair(Rows{{"5", "Later", "4", "0A0000000005"}}, Rows{}));

    EXPECT_EQ(store().removeXmlModeNode("Stage"), StoreStatus::Ok);
    EXPECT_EQ(ReadFile(m_path), R"(<!-- edited by hand --><ROOT ID="12345"><MODE NAME="Hall" note="spare"><RX>)"
                                R"(<NODE mac="0A0000000002" id="7" extra="x" name="Wall" chanel="3"/>)"
                                R"(<NODE name="orphan" chanel="9"/></RX></MODE></ROOT>)");
}

TEST_F(ModeStoreTest, ReplaceMovesTheModeToTheEndInOneWrite) {
    ASSERT_EQ(add("A", {{"1", "old", "1", "0A0000000001"}}, {}), StoreStatus::Ok);
    ASSERT_EQ(add("B", {}, {}), StoreStatus::Ok);
    const Rows fresh = {{"1", "new", "2", "0A0000000001"}};
    EXPECT_EQ(store().replaceXmlModeNode("A", MemoryListView(4, fresh), MemoryListView()), StoreStatus::Ok);
    EXPECT_EQ(names(), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(load("A").first, fresh);
    // A name not yet stored is simply added.
    EXPECT_EQ(store().replaceXmlModeNode("C", MemoryListView(), MemoryListView()), StoreStatus::Ok);
    EXPECT_EQ(names(), (std::vector<std::string>{"B", "A", "C"}));
}

TEST_F(ModeStoreTest, MissingFileIsReadAsNothingAndNotCreatedByRemove) {
    std::vector<std::string> list = {"kept"};
    EXPECT_EQ(store().readXmlModeNames(list), StoreStatus::NotLoaded);
    EXPECT_EQ(list, std::vector<std::string>{"kept"});
    EXPECT_EQ(load("Lobby", StoreStatus::NotLoaded), std::make_pair(Rows{}, Rows{}));
    EXPECT_EQ(store().removeXmlModeNode("Lobby"), StoreStatus::NotLoaded);
    EXPECT_FALSE(fs::exists(m_path));
}

TEST_F(ModeStoreTest, CorruptFileIsIgnoredThenKeptAsideByAdd) {
    const std::vector<std::string> corrupt = {
        "", "garbage", "<ROOT ID=\"12345\">", R"(<ROOT><MODE NAME="Lobby"></ROOT>)", kLobbyFile.substr(0, 60),
    };
    for (const std::string& content : corrupt) {
        SCOPED_TRACE(content);
        fs::remove_all(m_dir);
        fs::create_directory(m_dir);
        WriteFile(m_path, content);
        m_log.clear();

        std::vector<std::string> list;
        EXPECT_EQ(store().readXmlModeNames(list), StoreStatus::NotLoaded);
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(load("Lobby", StoreStatus::NotLoaded), std::make_pair(Rows{}, Rows{}));
        EXPECT_EQ(store().removeXmlModeNode("Lobby"), StoreStatus::NotLoaded);
        EXPECT_EQ(ReadFile(m_path), content);

        EXPECT_EQ(add("Lobby", kLobbyTx, kLobbyRx), StoreStatus::Ok);
        EXPECT_EQ(ReadFile(m_path), kLobbyFile);
        const std::vector<std::string> aside = strayFiles();
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(aside[0].rfind("XMLTEST.XML.corrupt-", 0), 0u) << aside[0];
        EXPECT_EQ(ReadFile(m_dir / aside[0]), content);
        EXPECT_NE(m_log.find("did not parse; kept as " + (m_dir / aside[0]).string()), std::string::npos) << m_log;
    }
}

// Writes fail with EFBIG beyond this size, as on a full disk; works for root too.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_oldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_saved{};
    sighandler_t m_oldHandler;
};

TEST_F(ModeStoreTest, FailedWritesAreReportedAndLoseNothing) {
    const std::string corrupt = "<ROOT><MODE";
    struct Case {
        const char* what;
        const std::string& before;
        std::function<StoreStatus(const ModeStore&)> change;
    };
    const MemoryListView list(4, kLobbyTx);
    const std::vector<Case> cases = {
        {"add", kLobbyFile, [&](const ModeStore& s) { return s.addXmlModeNode("X", list, list); }},
        {"remove", kLobbyFile, [](const ModeStore& s) { return s.removeXmlModeNode("Lobby"); }},
        {"replace", kLobbyFile, [&](const ModeStore& s) { return s.replaceXmlModeNode("Lobby", list, list); }},
        {"add over a corrupt file", corrupt, [&](const ModeStore& s) { return s.addXmlModeNode("X", list, list); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(m_path, c.before);
        m_log.clear();
        StoreStatus status;
        {
            FileSizeLimit full(16);
            status = c.change(store());
        }
        EXPECT_EQ(status, StoreStatus::SaveFailed);
        EXPECT_EQ(ReadFile(m_path), c.before);
        EXPECT_TRUE(strayFiles().empty());
        EXPECT_NE(m_log.find("mode store not saved: "), std::string::npos) << m_log;
    }
}

TEST_F(ModeStoreTest, UnwritablePlacesAreReported) {
    WriteFile(m_dir / "file", "not a folder");
    m_path = m_dir / "file" / "XMLTEST.XML";
    EXPECT_EQ(add("Lobby", kLobbyTx, kLobbyRx), StoreStatus::SaveFailed);
    EXPECT_EQ(ReadFile(m_dir / "file"), "not a folder");

    // A folder where the file should be is neither read nor moved away.
    m_path = m_dir / "folder";
    fs::create_directory(m_path);
    EXPECT_EQ(add("Lobby", kLobbyTx, kLobbyRx), StoreStatus::SaveFailed);
    EXPECT_EQ(store().replaceXmlModeNode("Lobby", MemoryListView(), MemoryListView()), StoreStatus::SaveFailed);
    EXPECT_TRUE(fs::is_directory(m_path));
}

// Programs saving at the same time each keep their modes: every change holds the store's lock from
// its read to its write (each writer here opens the lock file on its own, as another process would).
TEST_F(ModeStoreTest, ConcurrentSavesLoseNoMode) {
    IptvSilenceLog();
    constexpr int kWriters = 4;
    constexpr int kModesEach = 25;
    std::vector<std::thread> writers;
    std::atomic<int> ok{0};
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int k = 0; k < kModesEach; ++k)
                if (add("w" + std::to_string(w) + "-" + std::to_string(k), kLobbyTx, kLobbyRx) == StoreStatus::Ok) ++ok;
        });
    }
    for (std::thread& t : writers) t.join();
    EXPECT_EQ(ok, kWriters * kModesEach);
    EXPECT_EQ(names().size(), static_cast<size_t>(kWriters * kModesEach));
}

// A change that cannot have the lock within the wait says so and changes nothing.
TEST_F(ModeStoreTest, ChangeWhileAnotherProgramHoldsTheLockIsReportedBusy) {
    WriteFile(m_path, kLobbyFile);
    std::string error;
    const StoreLock other(m_path.string(), 0, error);
    ASSERT_TRUE(other.held()) << error;
    EXPECT_EQ(add("X", kLobbyTx, kLobbyRx), StoreStatus::Busy);
    EXPECT_EQ(ReadFile(m_path), kLobbyFile);
    EXPECT_NE(m_log.find("is being changed by another program"), std::string::npos) << m_log;
    EXPECT_STREQ(StoreStatusText(StoreStatus::Busy), "mode file is being changed by another program; try again");
}

// A mode file that is a symbolic link stays one: saves go to the file it points at.
TEST_F(ModeStoreTest, SymlinkedStoreIsWrittenThrough) {
    fs::create_directory(m_dir / "shared");
    WriteFile(m_dir / "shared" / "modes.xml", kLobbyFile);
    fs::create_symlink("shared/modes.xml", m_path);
    EXPECT_EQ(add("Second", kLobbyTx, {}), StoreStatus::Ok);
    EXPECT_EQ(store().removeXmlModeNode("Lobby"), StoreStatus::Ok);
    EXPECT_EQ(store().replaceXmlModeNode("Second", MemoryListView(4, kLobbyTx), MemoryListView()), StoreStatus::Ok);
    ASSERT_TRUE(fs::is_symlink(m_path));
    EXPECT_EQ(fs::read_symlink(m_path), "shared/modes.xml");
    EXPECT_EQ(names(), std::vector<std::string>{"Second"});
    EXPECT_NE(ReadFile(m_dir / "shared" / "modes.xml").find("Second"), std::string::npos);

    // A link to a file not written yet is created through the link too.
    fs::create_symlink("shared/later.xml", m_dir / "later.xml");
    m_path = m_dir / "later.xml";
    EXPECT_EQ(add("First", kLobbyTx, {}), StoreStatus::Ok);
    EXPECT_TRUE(fs::is_symlink(m_path));
    EXPECT_TRUE(fs::is_regular_file(m_dir / "shared" / "later.xml"));
}

}  // namespace

// Update reads its rows from any list the same way: the first four columns, none from a narrower list.
TEST(RoutingRows, FirstFourColumnsOfEveryRow) {
    const MemoryListView five(5, {{"1", "Lobby", "3", "0A1B2C3D4E5F", "extra"}, {"2", "", "", ""}});
    const std::vector<RoutingRow> rows = RoutingRowsOf(five);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].deviceId, "1");
    EXPECT_EQ(rows[0].name, "Lobby");
    EXPECT_EQ(rows[0].groupId, "3");
    EXPECT_EQ(rows[0].mac, "0A1B2C3D4E5F");
    EXPECT_EQ(rows[1].mac, "");
    EXPECT_TRUE(RoutingRowsOf(MemoryListView(3, {{"1", "Lobby", "3"}})).empty());
}
