// The inventory file: presence over scans, events and their origins, sharing between processes,
// files it must not use, and the schema steps.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "inventory.h"
#include "inventory_schema.h"
#include "other_user.h"

namespace {

namespace fs = std::filesystem;

constexpr TimeMs kStart = 1765800000000;

SeenDevice Seen(const std::string& mac, DeviceKind kind, const std::string& ip, const std::string& name = "unit") {
    SeenDevice d;
    d.mac = mac;
    d.kind = kind;
    d.ip = ip;
    d.name = name;
    d.groupId = 1;
    d.deviceId = 1;
    d.commandPort = 9001;
    d.statusBytes = "000000";
    return d;
}

std::string Kinds(const std::vector<EventRecord>& events) {
    std::string text;
    for (const EventRecord& e : events)
        text +=
            (text.empty() ? "" : " ") + std::string(EventKindName(e.kind)) + "/" + std::string(OriginName(e.origin));
    return text;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

class InventoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("corvane-inventory-test-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        path_ = (dir_ / "sub" / "inventory.sqlite").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::unique_ptr<Inventory> Open(int offlineAfter = 2, std::string* notice = nullptr) {
        InventoryOptions options;
        options.offlineAfterScans = offlineAfter;
        options.clock = [this] { return now_; };
        return Inventory::Open(path_, options, notice);
    }

    std::vector<fs::path> Aside() const {
        std::vector<fs::path> found;
        // The files set aside, without the write-ahead logs that go with them.
        for (const auto& entry : fs::directory_iterator(fs::path(path_).parent_path())) {
            const std::string name = entry.path().filename().string();
            if (name.find(".corrupt-") != std::string::npos && !name.ends_with("-wal") && !name.ends_with("-shm"))
                found.push_back(entry.path());
        }
        return found;
    }

    fs::path dir_;
    std::string path_;
    TimeMs now_ = kStart;
};

TEST_F(InventoryTest, PresenceOverScans) {
    auto inventory = Open();
    const std::string tx = "02C0A5100001";
    const std::string rx = "02C0A5200001";
    struct Step {
        const char* what;
        std::vector<SeenDevice> seen;
        ScanCoverage coverage;
        bool txOnline;
        int txMissed;
        const char* events;
    } steps[] = {
        {"both seen",
         {Seen(tx, DeviceKind::Tx, "10.0.0.10"), Seen(rx, DeviceKind::Rx, "10.0.0.20")},
         {},
         true,
         0,
         "seen-first/cli seen-first/cli"},
        {"tx missed once", {Seen(rx, DeviceKind::Rx, "10.0.0.20")}, {}, true, 1, ""},
        {"rx-only scan does not count", {Seen(rx, DeviceKind::Rx, "10.0.0.20")}, {false, true}, true, 1, ""},
        {"tx missed twice", {Seen(rx, DeviceKind::Rx, "10.0.0.20")}, {}, false, 2, "offline/cli"},
        {"tx missed three times", {}, {true, false}, false, 3, ""},
        {"tx back with a new address",
         {Seen(tx, DeviceKind::Tx, "10.0.0.11")},
         {true, false},
         true,
         0,
         "online/cli address-changed/scan"},
        {"tx missed once more", {}, {true, false}, true, 1, ""},
        {"one lost reply does not flap", {Seen(tx, DeviceKind::Tx, "10.0.0.11")}, {true, false}, true, 0, ""},
    };
    for (const Step& step : steps) {
        now_ += 60000;
        const auto events = inventory->recordScan(step.seen, step.coverage, Origin::Cli);
        EXPECT_EQ(Kinds(events), step.events) << step.what;
        const auto device = inventory->device(tx);
        ASSERT_TRUE(device) << step.what;
        EXPECT_EQ(device->online, step.txOnline) << step.what;
        EXPECT_EQ(device->missedScans, step.txMissed) << step.what;
    }
    const auto device = inventory->device(tx);
    EXPECT_EQ(device->last.ip, "10.0.0.11");
    EXPECT_EQ(device->firstSeen, kStart + 60000);
    EXPECT_EQ(device->lastSeen, now_);
    ASSERT_EQ(device->addressHistory.size(), 1u);
    EXPECT_EQ(device->addressHistory[0].oldIp, "10.0.0.10");
    EXPECT_EQ(device->addressHistory[0].newIp, "10.0.0.11");
    EXPECT_EQ(device->addressHistory[0].time, kStart + 6 * 60000);
    EXPECT_EQ(inventory->devices({std::nullopt, false}).size(), 0u);
    EXPECT_EQ(inventory->devices({DeviceKind::Rx, std::nullopt}).front().last.mac, rx);

    // The setting is honoured: with 3, two misses leave a device online.
    auto patient = Open(3);
    for (int miss = 1; miss <= 3; ++miss) {
        const auto events = patient->recordScan({}, {true, false}, Origin::Window);
        EXPECT_EQ(Kinds(events), miss == 3 ? "offline/window" : "") << miss;
    }
}

TEST_F(InventoryTest, EveryEventKindKeepsItsOrigin) {
    auto inventory = Open();
    const std::string mac = "02C0A5200001";
    inventory->recordScan({Seen(mac, DeviceKind::Rx, "10.0.0.20", "Hall")}, {}, Origin::Server);

    // Changes made by someone else show up in the next scan with origin scan.
    SeenDevice changed = Seen(mac, DeviceKind::Rx, "10.0.0.21", "Foyer");
    changed.groupId = 5;
    changed.deviceId = 9;
    EXPECT_EQ(Kinds(inventory->recordScan({changed}, {}, Origin::Window)),
              "address-changed/scan renamed/scan routed/scan device-id-changed/scan");

    // Changes a Corvane program made update the record, so the scan after them is quiet.
    const struct {
        EventKind kind;
        const char* newValue;
        Origin origin;
        const char* oldValue;
    } recorded[] = {
        {EventKind::Renamed, "Stage", Origin::Cli, "Foyer"},
        {EventKind::Routed, "7", Origin::Window, "5"},
        {EventKind::DeviceIdChanged, "12", Origin::Server, "9"},
        {EventKind::AddressChanged, "10.0.0.22", Origin::Cli, "10.0.0.21"},
        {EventKind::SettingChanged, "osd=off", Origin::Cli, ""},
        {EventKind::Rebooted, "", Origin::Window, ""},
        {EventKind::FactoryReset, "", Origin::Server, ""},
        {EventKind::Upgraded, "rx firmware.pkg", Origin::Cli, ""},
        {EventKind::UpgradeFailed, "Firmware Upgrade Is Failed!", Origin::Window, ""},
        {EventKind::Replaced, "02C0A5209999", Origin::Cli, ""},
        // A refusal leaves the record as it was: the group id stays 7.
        {EventKind::ChangeFailed, "group=3", Origin::Window, ""},
    };
    for (const auto& r : recorded) {
        const EventRecord e = inventory->recordEvent(mac, r.kind, {}, r.newValue, r.origin);
        EXPECT_EQ(e.oldValue, r.oldValue) << EventKindName(r.kind);
    }
    SeenDevice after = Seen(mac, DeviceKind::Rx, "10.0.0.22", "Stage");
    after.groupId = 7;
    after.deviceId = 12;
    EXPECT_EQ(Kinds(inventory->recordScan({after}, {}, Origin::Cli)), "");

    for (int miss = 0; miss < 2; ++miss) inventory->recordScan({}, {}, Origin::Server);
    EXPECT_EQ(Kinds(inventory->recordScan({after}, {}, Origin::Window)), "online/window");

    // Every kind is in the log once at least, filtered by kind, with what was recorded.
    for (EventKind kind : AllEventKinds()) {
        const auto events = inventory->events({std::nullopt, mac, kind});
        ASSERT_FALSE(events.empty()) << EventKindName(kind);
        EXPECT_EQ(events.front().kind, kind);
    }
    const auto upgrade = inventory->events({std::nullopt, std::nullopt, EventKind::Upgraded});
    ASSERT_EQ(upgrade.size(), 1u);
    EXPECT_EQ(upgrade[0].newValue, "rx firmware.pkg");
    EXPECT_EQ(upgrade[0].origin, Origin::Cli);
    EXPECT_EQ(upgrade[0].time, kStart);
    EXPECT_EQ(inventory->device(mac)->addressHistory.size(), 2u);
    EXPECT_EQ(inventory->deviceAt("10.0.0.22")->last.mac, mac);

    // A MAC the inventory never saw still gets its event, and no device.
    inventory->recordEvent("02C0A5FFFFFF", EventKind::Rebooted, {}, {}, Origin::Cli);
    EXPECT_EQ(inventory->events({std::nullopt, "02C0A5FFFFFF", std::nullopt}).size(), 1u);
    EXPECT_FALSE(inventory->device("02C0A5FFFFFF"));
}

TEST_F(InventoryTest, NumbersAreStableAndNeverReused) {
    auto inventory = Open();
    inventory->recordScan(
        {Seen("0000000000A1", DeviceKind::Tx, "10.0.0.1"), Seen("0000000000B2", DeviceKind::Rx, "10.0.0.2")}, {},
        Origin::Cli);
    EXPECT_TRUE(inventory->forget("0000000000A1"));
    EXPECT_FALSE(inventory->forget("0000000000A1"));
    EXPECT_EQ(inventory->devices().size(), 1u);
    EXPECT_EQ(inventory->events({std::nullopt, "0000000000A1", std::nullopt}).size(), 1u);  // the log keeps it

    now_ += 1000;
    const auto events = inventory->recordScan(
        {Seen("0000000000A1", DeviceKind::Tx, "10.0.0.1"), Seen("0000000000C3", DeviceKind::Rx, "10.0.0.3")}, {},
        Origin::Cli);
    EXPECT_EQ(Kinds(events), "seen-first/cli seen-first/cli");
    const auto devices = inventory->devices();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].last.mac, "0000000000A1");
    EXPECT_EQ(devices[0].number, 1);
    EXPECT_EQ(devices[1].number, 2);
    EXPECT_EQ(devices[2].last.mac, "0000000000C3");
    EXPECT_EQ(devices[2].number, 3);
}

TEST_F(InventoryTest, SettingsAndFirmwareAreKeptForKnownDevices) {
    auto inventory = Open();
    inventory->recordScan({Seen("0000000000A1", DeviceKind::Tx, "10.0.0.1")}, {}, Origin::Cli);
    EXPECT_TRUE(inventory->recordSettings("0000000000A1", R"({"name":"unit","tx-firmware":"1.2"})", "1.2", "0.7"));
    EXPECT_TRUE(inventory->recordFirmware("0000000000A1", "1.3", ""));
    EXPECT_FALSE(inventory->recordFirmware("0000000000FF", "1.3", ""));
    const auto device = inventory->device("0000000000A1");
    EXPECT_EQ(device->firmware, "1.3");
    EXPECT_EQ(device->encoderFirmware, "0.7");
    EXPECT_EQ(device->settings, R"({"name":"unit","tx-firmware":"1.2"})");
    EXPECT_EQ(device->settingsTime, kStart);
}

TEST_F(InventoryTest, PruneDropsOnlyOlderEvents) {
    auto inventory = Open();
    for (int i = 0; i < 10; ++i) {
        inventory->recordEvent("0000000000A1", EventKind::Rebooted, {}, {}, Origin::Cli);
        now_ += 1000;
    }
    EXPECT_EQ(inventory->pruneEventsBefore(kStart + 4000), 4);
    const auto left = inventory->events();
    ASSERT_EQ(left.size(), 6u);
    EXPECT_EQ(left.front().time, kStart + 4000);
    EXPECT_EQ(inventory->events({kStart + 8000, std::nullopt, std::nullopt}).size(), 2u);

    // The newest few, still oldest first; a filter applies before the count.
    const auto newest = inventory->events({}, 3);
    ASSERT_EQ(newest.size(), 3u);
    EXPECT_EQ(newest.front().time, kStart + 7000);
    EXPECT_EQ(newest.back().time, kStart + 9000);
    inventory->recordEvent("0000000000B2", EventKind::Rebooted, {}, {}, Origin::Cli);
    EXPECT_EQ(inventory->events({std::nullopt, std::string("0000000000A1"), std::nullopt}, 2).back().time,
              kStart + 9000);
    EXPECT_EQ(inventory->events({}, 100).size(), 7u);

    // After an id; with a count, the newest after it.
    EventFilter after;
    after.afterId = left[3].id;
    const auto later = inventory->events(after);
    ASSERT_EQ(later.size(), 3u);
    EXPECT_EQ(later.front().id, left[4].id);
    EXPECT_EQ(later.back().mac, "0000000000B2");
    EXPECT_EQ(inventory->events(after, 1).front().mac, "0000000000B2");
    after.afterId = later.back().id;
    EXPECT_TRUE(inventory->events(after).empty());
}

// Files the inventory must not use as they are: moved aside with a notice, or refused untouched.
TEST_F(InventoryTest, UnusableFilesAreKeptAsideOrLeftAlone) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        bool movedAside;
        std::string says;
    } cases[] = {
        {"text", [](const std::string& p) { std::ofstream(p) << std::string(4096, 'x'); }, true, "not an inventory"},
        // Still in use by the newer program that wrote it: moved aside, its records would go on
        // landing in the moved copy.
        {"newer schema",
         [](const std::string& p) {
             SQLite::Database db(p, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
             db.exec("CREATE TABLE future(x); PRAGMA user_version = 99");
         },
         false, "schema version 99, newer than this program's " + std::to_string(kInventorySchemaVersion)},
        {"another program's database",
         [](const std::string& p) {
             SQLite::Database db(p, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
             db.exec("CREATE TABLE photos(x)");
         },
         false, "not an inventory; left as it is"},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir_);
        fs::create_directories(fs::path(path_).parent_path());
        c.make(path_);
        const std::string before = ReadAll(path_);
        std::string notice;
        if (!c.movedAside) {
            try {
                Open(2, &notice);
                ADD_FAILURE() << c.what << ": opened";
            } catch (const InventoryError& e) {
                EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            }
            EXPECT_TRUE(ReadAll(path_) == before) << c.what;
            EXPECT_TRUE(Aside().empty()) << c.what;
            continue;
        }
        auto inventory = Open(2, &notice);
        const auto aside = Aside();
        ASSERT_EQ(aside.size(), 1u) << c.what;
        EXPECT_TRUE(ReadAll(aside[0]) == before) << c.what;
        EXPECT_NE(notice.find(c.says), std::string::npos) << notice;
        EXPECT_NE(notice.find(aside[0].string()), std::string::npos) << notice;
        inventory->recordScan({Seen("0000000000A1", DeviceKind::Tx, "10.0.0.1")}, {}, Origin::Cli);
        EXPECT_EQ(inventory->devices().size(), 1u) << c.what;
    }
}

TEST_F(InventoryTest, VersionOneFileIsBroughtUpToDate) {
    {
        fs::create_directories(fs::path(path_).parent_path());
        SQLite::Database db(path_, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec(ReadAll(fs::path(INVENTORY_TEST_DATA) / "inventory-v1.sql"));
        ASSERT_EQ(db.execAndGet("PRAGMA user_version").getInt(), 1);
    }
    auto inventory = Open();
    const auto devices = inventory->devices();
    ASSERT_EQ(devices.size(), 2u);
    // Numbers follow first sight; the MAC known only from the log keeps one too.
    EXPECT_EQ(devices[0].last.mac, "02C0A5200001");
    EXPECT_EQ(devices[0].number, 1);
    EXPECT_EQ(devices[1].number, 2);
    const DeviceRecord& rx = devices[0];
    EXPECT_EQ(rx.last.name, "Lobby left");
    EXPECT_EQ(rx.firmware, "2.1.0");
    EXPECT_EQ(rx.settings, R"({"name":"Lobby left","osd":"auto"})");
    EXPECT_TRUE(rx.addressHistory.empty());  // the list leaves histories out
    const auto history = inventory->device(rx.last.mac)->addressHistory;
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].oldIp, "192.168.1.30");
    EXPECT_EQ(history[0].newIp, "192.168.1.31");
    EXPECT_EQ(history[0].time, 1765000200000);
    const DeviceRecord& tx = devices[1];
    EXPECT_FALSE(tx.online);
    EXPECT_EQ(tx.missedScans, 3);
    EXPECT_EQ(tx.encoderFirmware, "0.9");
    EXPECT_EQ(inventory->events().size(), 6u);

    inventory->recordScan({Seen("02C0A5200099", DeviceKind::Rx, "192.168.1.50")}, {false, false}, Origin::Cli);
    EXPECT_EQ(inventory->device("02C0A5200099")->number, 4);
    inventory.reset();
    SQLite::Database db(path_);
    EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), kInventorySchemaVersion);
}

// Two processes record at once; the busy timeout makes each wait for the other.
TEST_F(InventoryTest, TwoProcessesWriteAtOnce) {
    constexpr int kRounds = 60;
    constexpr int kDevices = 64;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t children[2];
    for (int child = 0; child < 2; ++child) {
        children[child] = fork();
        ASSERT_GE(children[child], 0);
        if (children[child] != 0) continue;
        close(ready[1]);
        char go;
        if (read(ready[0], &go, 1) != 1) _exit(3);
        try {
            auto inventory = Inventory::Open(path_);
            std::vector<SeenDevice> seen;
            for (int i = 0; i < kDevices; ++i) {
                char mac[13];
                std::snprintf(mac, sizeof mac, "0000%02X%06X", child, i);
                seen.push_back(Seen(mac, DeviceKind::Rx, "10.0." + std::to_string(child) + "." + std::to_string(i)));
            }
            for (int round = 0; round < kRounds; ++round) {
                inventory->recordScan(seen, {false, false}, child == 0 ? Origin::Cli : Origin::Window);
                inventory->recordEvent(seen[round % kDevices].mac, EventKind::Rebooted, {}, {}, Origin::Cli);
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child %d: %s\n", child, e.what());
            _exit(1);
        }
        _exit(0);
    }
    close(ready[0]);
    ASSERT_EQ(write(ready[1], "gg", 2), 2);  // both start together, on a file neither has made yet
    close(ready[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "see the child's message above";
    }
    auto inventory = Open();
    EXPECT_EQ(inventory->devices().size(), 2u * kDevices);
    EXPECT_EQ(inventory->events().size(), 2u * (kDevices + kRounds));
}

// A full disk fails the record as a whole and says so; what was there stays.
TEST_F(InventoryTest, FullDiskIsReportedAndNothingHalfWritten) {
    auto inventory = Open();
    inventory->recordScan({Seen("0000000000A1", DeviceKind::Tx, "10.0.0.1")}, {}, Origin::Cli);
    std::vector<SeenDevice> many;
    for (int i = 0; i < 4096; ++i) {
        char mac[13];
        std::snprintf(mac, sizeof mac, "0001%08X", i);
        many.push_back(Seen(mac, DeviceKind::Rx, "10.1.0.1", std::string(32, 'n')));
    }
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = saved;
    // A little more than the files hold now: far less than 4096 devices need.
    const auto wal = fs::exists(path_ + "-wal") ? fs::file_size(path_ + "-wal") : 0;
    tight.rlim_cur = std::max<rlim_t>(fs::file_size(path_), wal) + 16 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    std::string error;
    try {
        inventory->recordScan(many, {}, Origin::Cli);
    } catch (const InventoryError& e) {
        error = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_NE(error.find(path_), std::string::npos) << error;
    EXPECT_NE(error.find("disk"), std::string::npos) << error;
    const auto devices = inventory->devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].missedScans, 0);
    EXPECT_EQ(inventory->events().size(), 1u);
}

std::vector<SeenDevice> ManyDevices(int count) {
    std::vector<SeenDevice> seen;
    for (int i = 0; i < count; ++i) {
        char mac[13];
        std::snprintf(mac, sizeof mac, "0002%08X", i);
        seen.push_back(Seen(mac, DeviceKind::Rx, "10.2.0." + std::to_string(i % 250), "receiver " + std::to_string(i)));
    }
    return seen;
}

// Overwrites bytes past the first page (the header and the schema stay readable) with noise.
void Damage(const std::string& path, std::streamoff at, size_t count) {
    std::mt19937 noise(5000);
    std::string bytes(count, '\0');
    for (char& b : bytes) b = static_cast<char>(noise());
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(at);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Damage only a query meets: the file goes aside once, with a word, and the inventory goes on with a
// new file; a second program that meets the same damage does not set the new file aside too.
TEST_F(InventoryTest, DamagePastTheHeaderIsSetAsideOnceAndANewFileStarted) {
    {
        auto inventory = Open();
        inventory->recordScan(ManyDevices(300), {}, Origin::Cli);
    }
    ASSERT_GT(fs::file_size(path_), 16384u);
    ASSERT_FALSE(fs::exists(path_ + "-wal"));
    Damage(path_, 5000, 3000);
    const std::string damaged = ReadAll(path_);

    std::string notice;
    auto first = Open(2, &notice);
    auto second = Open();
    EXPECT_EQ(notice, "") << "opening reads only the header and the schema";
    std::string error;
    try {
        first->devices();
    } catch (const InventoryError& e) {
        error = e.what();
    }
    const auto aside = Aside();
    ASSERT_EQ(aside.size(), 1u) << error;
    EXPECT_TRUE(ReadAll(aside[0]) == damaged);
    EXPECT_NE(error.find("is damaged (database disk image is malformed)"), std::string::npos) << error;
    EXPECT_NE(error.find("kept it as " + aside[0].string() + " and started a new one"), std::string::npos) << error;

    // Later calls, and the next scan, use the new file without another word.
    EXPECT_TRUE(first->devices().empty());
    first->recordScan({Seen("0000000000A1", DeviceKind::Tx, "10.0.0.1")}, {}, Origin::Cli);
    EXPECT_EQ(first->devices().size(), 1u);

    // The other connection still reads the damaged file it opened; the path is not its file any more.
    std::string secondError;
    try {
        second->devices();
    } catch (const InventoryError& e) {
        secondError = e.what();
    }
    EXPECT_NE(secondError.find("another program set it aside"), std::string::npos) << secondError;
    EXPECT_EQ(Aside().size(), 1u);
    EXPECT_EQ(second->devices().size(), 1u);
    EXPECT_EQ(Open()->devices().size(), 1u);
}

// What a user who may read the file but not write it gets: the lists, and recording refused in
// plain words, with the file untouched. Root may write anything, so the reader is another user.
TEST_F(InventoryTest, ReadOnlyFileCanBeListedAndRecordingIsOff) {
    {
        auto inventory = Open();
        inventory->recordScan({Seen("0000000000A1", DeviceKind::Tx, "10.0.0.1")}, {}, Origin::Cli);
        inventory->recordEvent("0000000000A1", EventKind::Rebooted, {}, {}, Origin::Cli);
    }
    ASSERT_FALSE(fs::exists(path_ + "-shm"));
    for (fs::path p = path_; p != dir_.parent_path(); p = p.parent_path())
        fs::permissions(p, fs::is_directory(p) ? fs::perms(0755) : fs::perms(0644));
    const std::string before = ReadAll(path_);

    const std::string result = RunAsAnotherUser([&] {
        std::string result;
        try {
            auto inventory = Inventory::Open(path_);
            if (!inventory->readOnly()) result += "not read-only; ";
            if (inventory->devices().size() != 1) result += "devices not listed; ";
            if (inventory->events().size() != 2) result += "events not listed; ";
            try {
                inventory->recordScan({}, {}, Origin::Cli);
                result += "recorded; ";
            } catch (const InventoryError& e) {
                if (std::string(e.what()) != "inventory " + path_ + " is read-only: recording is off")
                    result += std::string("recording refused as: ") + e.what();
            }
        } catch (const std::exception& e) {
            result = e.what();
        }
        return result.empty() ? std::string("ok") : result;
    });
    EXPECT_EQ(result, "ok");
    EXPECT_TRUE(ReadAll(path_) == before);
}

}  // namespace
