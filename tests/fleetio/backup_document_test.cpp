// The backup file: what it keeps, what it refuses, and that it survives its own round trip.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "backup_document.h"
#include "backup_read.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

BackupDocument Sample() {
    BackupDocument d;
    d.created = "2026-12-15T20:41:07Z";
    BackupDevice tx;
    tx.kind = DirectFamily::Tx;
    tx.mac = "02C0A5100001";
    tx.name = "Stage \"left\", Ünïcode";
    tx.groupId = 65535;
    tx.deviceId = 255;
    tx.ip = "127.0.0.10";
    tx.settings = Json{{"dhcp", false}, {"baud", 115200}, {"streaming", "unicast"}, {"ip", nullptr}};
    BackupDevice rx;
    rx.mac = "02C0A5200003";
    rx.readFailed = "no answer from 127.0.0.12";
    d.devices = {tx, rx};
    d.modes = {{"show", {{"1", "TX-01", "1", "02C0A5100001"}}, {{"3", "RX-01", "", "02C0A5200003"}}}};
    return d;
}

TEST(BackupDocument, RoundTripKeepsEverythingItHolds) {
    const BackupDocument sample = Sample();
    const Json j = BackupJson(sample);
    EXPECT_EQ(j["format"], "corvane-backup");
    EXPECT_EQ(j["version"], 1);
    BackupDocument back;
    std::string error;
    ASSERT_TRUE(ParseBackup(j.dump(), back, error)) << error;
    EXPECT_EQ(BackupJson(back), j);
    ASSERT_EQ(back.devices.size(), 2u);
    EXPECT_EQ(back.devices[0].kind, DirectFamily::Tx);
    EXPECT_EQ(back.devices[0].settings["ip"], nullptr);
    EXPECT_EQ(back.devices[1].readFailed, "no answer from 127.0.0.12");
    ASSERT_EQ(back.modes.size(), 1u);
    EXPECT_EQ(back.modes[0].rx[0][2], "");
}

TEST(BackupDocument, MacsInAnyUsualSpellingAreStoredOneWay) {
    Json j = BackupJson(Sample());
    j["devices"][0]["mac"] = "02:c0:a5:10:00:01";
    BackupDocument back;
    std::string error;
    ASSERT_TRUE(ParseBackup(j.dump(), back, error)) << error;
    EXPECT_EQ(back.devices[0].mac, "02C0A5100001");
}

TEST(BackupDocument, RefusesWhatIsNotABackupOfThisVersionWithAReason) {
    const Json good = BackupJson(Sample());
    struct Case {
        const char* what;
        std::function<void(Json&)> change;
        const char* reason;
    };
    const Case cases[] = {
        {"another format", [](Json& j) { j["format"] = "something-else"; }, "not a backup file"},
        {"no format", [](Json& j) { j.erase("format"); }, "not a backup file"},
        {"a newer version", [](Json& j) { j["version"] = 2; }, "backup version 2 is not supported"},
        {"no version", [](Json& j) { j.erase("version"); }, "backup version (none) is not supported"},
        {"version as text", [](Json& j) { j["version"] = "1"; }, "is not supported"},
        {"devices not a list", [](Json& j) { j["devices"] = 3; }, "\"devices\" is not a list"},
        {"unknown kind", [](Json& j) { j["devices"][0]["kind"] = "hub"; }, "device 1: \"kind\""},
        {"bad mac", [](Json& j) { j["devices"][1]["mac"] = "02C0A52000"; }, "device 2: \"mac\""},
        {"group over 65535", [](Json& j) { j["devices"][0]["groupId"] = 65536; }, "\"groupId\""},
        {"negative device id", [](Json& j) { j["devices"][0]["deviceId"] = -1; }, "\"deviceId\""},
        {"device id over 255", [](Json& j) { j["devices"][0]["deviceId"] = 256; }, "\"deviceId\""},
        {"name not text", [](Json& j) { j["devices"][0]["name"] = 7; }, "\"name\" is not text"},
        {"settings not an object", [](Json& j) { j["devices"][0]["settings"] = Json::array(); }, "\"settings\""},
        {"a setting that is a list", [](Json& j) { j["devices"][0]["settings"]["baud"] = Json::array(); },
         "setting \"baud\""},
        {"a mode cell not text", [](Json& j) { j["modes"][0]["tx"][0][0] = 1; }, "mode \"show\""},
        {"a nameless mode", [](Json& j) { j["modes"][0].erase("name"); }, "a mode has no name"},
        // The last of the two would silently win.
        {"a MAC twice", [](Json& j) { j["devices"][1]["mac"] = "02:c0:a5:10:00:01"; },
         "device 2: MAC 02C0A5100001 is device 1 too"},
        {"nested deep",
         [](Json& j) {
             Json deep = Json::array();
             for (int i = 0; i < 20; ++i) deep = Json::array({deep});
             j["devices"][0]["settings"]["baud"] = deep;
         },
         "nested more than 16 levels deep"},
    };
    for (const Case& c : cases) {
        Json j = good;
        c.change(j);
        BackupDocument out;
        out.created = "kept";
        std::string error;
        EXPECT_FALSE(ParseBackup(j.dump(), out, error)) << c.what;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(out.created, "kept") << c.what << ": a refused file changes nothing";
    }
    for (const char* text : {"", "[]", "{\"format\":", "\xff\xfe", "null", "{\"format\":\"corvane-backup\"}"}) {
        BackupDocument out;
        std::string error;
        EXPECT_FALSE(ParseBackup(text, out, error)) << text;
        EXPECT_FALSE(error.empty());
    }
}

// A file of nothing but opening brackets is refused where the depth is passed, not after building
// a tree many times its size: the memory used stays within a small multiple of the text.
TEST(BackupDocument, DeepNestingIsRefusedWithoutEatingMemory) {
    const std::string text(8u * 1024 * 1024, '[');
    rusage before{};
    ASSERT_EQ(getrusage(RUSAGE_SELF, &before), 0);
    BackupDocument out;
    std::string error;
    EXPECT_FALSE(ParseBackup(text, out, error));
    EXPECT_NE(error.find("nested more than"), std::string::npos) << error;
    rusage after{};
    ASSERT_EQ(getrusage(RUSAGE_SELF, &after), 0);
    const long grownKiB = after.ru_maxrss - before.ru_maxrss;
    EXPECT_LT(grownKiB, static_cast<long>(2 * text.size() / 1024)) << "peak grew by " << grownKiB << " KiB";
}

TEST(BackupDocument, FileIsWrittenWholeAndReadBack) {
    const fs::path dir = fs::temp_directory_path() / ("corvane-backup-doc-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "sub" / "site.json").string();
    std::string error;
    ASSERT_TRUE(WriteBackupFile(path, Sample(), error)) << error;
    BackupDocument back;
    ASSERT_TRUE(ReadBackupFile(path, back, error)) << error;
    EXPECT_EQ(BackupJson(back), BackupJson(Sample()));
    // Nothing beside the file: the temporary it was written through is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "sub"), fs::directory_iterator{}), 1);

    EXPECT_FALSE(ReadBackupFile((dir / "missing.json").string(), back, error));
    EXPECT_NE(error.find("no such file"), std::string::npos) << error;
    EXPECT_FALSE(ReadBackupFile(dir.string(), back, error));
    fs::remove_all(dir);
}

TEST(BackupModes, OnlyMissingOrDifferentModesAreWritten) {
    const std::vector<BackupMode> stored = {
        {"same", {{"1", "A", "1", "02C0A5100001"}}, {}},
        {"changed", {{"1", "A", "1", "02C0A5100001"}}, {}},
        {"only-here", {}, {}},
    };
    const std::vector<BackupMode> backup = {
        {"same", {{"1", "A", "1", "02C0A5100001", ""}}, {}},  // a wider list's empty cell is the same row
        {"changed", {{"1", "B", "1", "02C0A5100001"}}, {}},
        {"new", {}, {{"2", "R", "1", "02C0A5200003"}}},
    };
    const ModeRestorePlan plan = PlanModeRestore(stored, backup);
    ASSERT_EQ(plan.add.size(), 1u);
    EXPECT_EQ(plan.add[0]->name, "new");
    ASSERT_EQ(plan.replace.size(), 1u);
    EXPECT_EQ(plan.replace[0]->name, "changed");
}

TEST(BackupModes, StoreRoundTripThroughTheModeFile) {
    const fs::path dir = fs::temp_directory_path() / ("corvane-backup-modes-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const ModeStore store((dir / "modes.xml").string());
    std::vector<BackupMode> modes;
    ASSERT_EQ(ReadBackupModes(store, modes), StoreStatus::Ok) << "no file yet is a site without modes";
    EXPECT_TRUE(modes.empty());

    const std::vector<BackupMode> backup = Sample().modes;
    ASSERT_EQ(RunModeRestore(store, PlanModeRestore(modes, backup)), StoreStatus::Ok);
    ASSERT_EQ(ReadBackupModes(store, modes), StoreStatus::Ok);
    EXPECT_TRUE(PlanModeRestore(modes, backup).add.empty());
    EXPECT_TRUE(PlanModeRestore(modes, backup).replace.empty());

    std::ofstream(dir / "modes.xml") << "not xml <";
    EXPECT_EQ(ReadBackupModes(store, modes), StoreStatus::NotLoaded) << "an unreadable store is not an empty one";
    fs::remove_all(dir);
}

}  // namespace
