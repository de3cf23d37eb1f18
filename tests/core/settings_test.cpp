/*
 * Checks how the configuration file, the CORVANE_* environment variables and the XDG folders
 * combine into Settings, and that bad values are refused. Rejected files must give an error that
 * names the setting and its line, and never the key or IV. The fixture gives each test process its
 * own temporary folder and points XDG_CONFIG_HOME and XDG_DATA_HOME into it, so defaults and
 * written files never touch the real user folders. Further tests cover the local address and mask
 * choice, the Unix socket paths the server and client agree on, dotted-quad parsing and the
 * subnet-mask check.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "base/local_socket_path.h"
#include "base/settings.h"
#include "jobs/device_session.h"

namespace {

namespace fs = std::filesystem;
// The key is 32 characters and the IV 16; the bad-value test trims or extends exactly these
// lengths and then checks that neither text leaks into an error.
const std::string kKey = "5f0c2a97e3b8d1466a2e9c0b7d4f1835";
const std::string kIv = "9b1d3f5a7c2e4068";

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the folder name keeps concurrently running test binaries from sharing
        // or deleting each other's files.
        dir = fs::temp_directory_path() / ("corvane-settings-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // Tests below set these overrides and nothing unsets them at teardown, so clearing them
        // here keeps one test's environment from changing the next test's file values.
        for (const char* name : {"CORVANE_CIPHER_KEY", "CORVANE_CIPHER_IV", "CORVANE_MODE_STORE", "CORVANE_INVENTORY"})
            unsetenv(name);
        // DefaultConfigPath and the default data paths are derived from these two variables, which
        // is what lets the defaults test expect paths under dir.
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Every call overwrites the same corvane.conf, so a loop of cases can reuse one path; the path
    // is returned for LoadSettings.
    std::string write(const std::string& text) {
        const fs::path path = dir / "corvane.conf";
        std::ofstream(path) << text;
        return path.string();
    }
    fs::path dir;
};

TEST_F(SettingsTest, FileValuesThenEnvironmentOverrides) {
    const std::string path = write(
        "# comment\n[cipher]\ncipherKey = " + kKey + "\ncipherIv=" + kIv +
        "\nmodeStorePath = /tmp/m.xml\ninventoryPath = /tmp/i.sqlite\nofflineAfterScans = 5\npresenceCheck = 60\n");
    // The first load runs with no overrides set, so every value comes from the file. It also shows
    // that a "# comment" line, a "[cipher]" header and "name=value" without spaces are accepted.
    SettingsResult r = LoadSettings(path);
    ASSERT_TRUE(r.settings) << r.error;
    EXPECT_EQ(r.settings->cipherKey, kKey);
    EXPECT_EQ(r.settings->cipherIv, kIv);
    EXPECT_EQ(r.settings->modeStorePath, "/tmp/m.xml");
    EXPECT_EQ(r.settings->inventoryPath, "/tmp/i.sqlite");
    EXPECT_EQ(r.settings->offlineAfterScans, 5);
    EXPECT_EQ(r.settings->presenceCheckSeconds, 60);
    // scheduleGrace is absent from the file, so 10 here is its default, and latitude stays an
    // empty optional.
    EXPECT_EQ(r.settings->scheduleGraceMinutes, 10);
    EXPECT_FALSE(r.settings->latitude);

    // The key is not overridden, so after the reload it still comes from the file while the other
    // three come from the environment.
    setenv("CORVANE_CIPHER_IV", "0123456789abcdef", 1);
    setenv("CORVANE_MODE_STORE", "/tmp/other.xml", 1);
    setenv("CORVANE_INVENTORY", "/tmp/other.sqlite", 1);
    r = LoadSettings(path);
    ASSERT_TRUE(r.settings) << r.error;
    EXPECT_EQ(r.settings->cipherIv, "0123456789abcdef");
    EXPECT_EQ(r.settings->modeStorePath, "/tmp/other.xml");
    EXPECT_EQ(r.settings->inventoryPath, "/tmp/other.sqlite");
}

TEST_F(SettingsTest, ScheduleSettingsAreRead) {
    // scheduleGrace = 0 is the lower end of its 0 to 1440 range and must be kept as 0, not
    // replaced by the default of 10.
    const SettingsResult r = LoadSettings(write("cipherKey = " + kKey + "\ncipherIv = " + kIv +
                                                "\nscheduleZone = Europe/Berlin\nlatitude = -33.86\nlongitude = "
                                                "151.21\nscheduleGrace = 0\n"));
    ASSERT_TRUE(r.settings) << r.error;
    EXPECT_EQ(r.settings->scheduleZone, "Europe/Berlin");
    EXPECT_DOUBLE_EQ(r.settings->latitude.value_or(0), -33.86);
    EXPECT_DOUBLE_EQ(r.settings->longitude.value_or(0), 151.21);
    EXPECT_EQ(r.settings->scheduleGraceMinutes, 0);
}

TEST_F(SettingsTest, DefaultsFollowXdgFolders) {
    EXPECT_EQ(DefaultConfigPath(), (dir / "config/corvane/corvane.conf").string());
    setenv("CORVANE_CIPHER_KEY", kKey.c_str(), 1);
    setenv("CORVANE_CIPHER_IV", kIv.c_str(), 1);
    // An empty path means the default path, which has no file here; loading still succeeds because
    // key and IV come from the environment, unlike the same call at 230 without them.
    const SettingsResult r = LoadSettings("");
    ASSERT_TRUE(r.settings) << r.error;
    EXPECT_EQ(r.settings->modeStorePath, (dir / "data/corvane/XMLTEST.XML").string());
    EXPECT_EQ(r.settings->inventoryPath, (dir / "data/corvane/inventory.sqlite").string());
    // Defaults when nothing sets them: 2 scans before offline and 0 for the presence check.
    EXPECT_EQ(r.settings->offlineAfterScans, 2);
    EXPECT_EQ(r.settings->presenceCheckSeconds, 0);
}

TEST_F(SettingsTest, BadValuesNameTheSettingAndNeverTheSecret) {
    // One character short of the 32 required. Because it is a prefix of kKey, the check at 135
    // also proves that no form of the full key appears in an error.
    const std::string shortKey = kKey.substr(0, 31);
    struct Case {
        std::string text;
        std::string mentions;
    } cases[] = {
        {"cipherKey = " + shortKey + "\ncipherIv = " + kIv + "\n", "cipherKey"},
        {"cipherKey = " + kKey + "x\ncipherIv = " + kIv + "\n", "cipherKey"},
        {"cipherKey = " + kKey + "\ncipherIv = abc\n", "cipherIv"},
        {"cipherKey = " + kKey + "\n", "cipherIv"},
        {"cipherKey " + kKey + "\n", "expected 'name = value'"},
        {"chipherKey = " + kKey + "\n", "unknown setting 'chipherKey'"},
        {"cipherKey = " + kKey + "\ncipherIv = " + kIv + "\nofflineAfterScans = 0\n", "offlineAfterScans must be"},
        {"cipherKey = " + kKey + "\ncipherIv = " + kIv + "\nofflineAfterScans = 2x\n", "offlineAfterScans must be"},
        {"cipherKey = " + kKey + "\ncipherIv = " + kIv + "\nofflineAfterScans = 1001\n", "offlineAfterScans must be"},
        {"cipherKey = " + kKey + "\ncipherIv = " + kIv + "\npresenceCheck = -5\n", "presenceCheck must be"},
        {"cipherKey = " + kKey + "\ncipherIv = " + kIv + "\npresenceCheck = 10000\n", "presenceCheck must be"},
        {"cipherKey = " + kKey + "\ncipherIv = " + kIv + "\nhaDiscovery = no\n", "haDiscovery must be on or off"},
        {"cipherKey = " + kKey + "\ncipherIv = " + kIv + "\nlocalIp = 10.1.2\n", ":3: localIp must be"},
        {"cipherKey = " + kKey + "\ncipherIv = " + kIv + "\nlocalIp = 10.1.2.300\n", ":3: localIp must be"},
        {"cipherKey = " + kKey + "\ncipherIv = " + kIv + "\nlocalIp = eth0\n", ":3: localIp must be"},
        {"cipherKey = " + kKey + "\ncipherIv = " + kIv + "\nlocalIp = 0.0.0.0\n", ":3: localIp must be"},
        {"cipherKey = " + kKey + "\ncipherIv = " + kIv + "\nlocalIp = 10.1.2.3\nmask = 24\n", ":4: mask must be"},
        {"cipherKey = " + kKey + "\ncipherIv = " + kIv + "\nlocalIp = 10.1.2.3\nmask = 255.0.255.0\n",
         ":4: mask must be a subnet mask: ones then zeros"},
        {"cipherKey = " + kKey + "\ncipherIv = " + kIv + "\nlocalIp = 10.1.2.3\nmask = 0.0.0.0\n",
         ":4: mask must be a subnet mask: ones then zeros"},
        {"cipherKey = " + kKey + "\ncipherIv = " + kIv + "\nmask = 255.255.0.0\n", "mask needs localIp"},
        {"cipherKey = " + kKey + "\ncipherIv = " + kIv + "\nlocalSocket = run/server.sock\n",
         ":3: localSocket must be"},
        {"cipherKey = " + kKey + "\ncipherIv = " + kIv + "\nlocalSocket = /" + std::string(107, 's') + "\n",
         ":3: localSocket must be an absolute path of at most 107 bytes, or off"},
        {"cipherKey = " + kKey + "\ncipherIv = " + kIv + "\nlatitude = 91\nlongitude = 0\n",
         ":3: latitude must be decimal degrees from -90 to 90"},
        {"cipherKey = " + kKey + "\ncipherIv = " + kIv + "\nlatitude = 52.5\nlongitude = 13,4\n",
         ":4: longitude must be decimal degrees from -180 to 180"},
        {"cipherKey = " + kKey + "\ncipherIv = " + kIv + "\nlongitude = nan\n", ":3: longitude must be"},
        {"cipherKey = " + kKey + "\ncipherIv = " + kIv + "\nlatitude = 52.5\n", "latitude and longitude go together"},
        {"cipherKey = " + kKey + "\ncipherIv = " + kIv + "\nscheduleGrace = 1441\n",
         ":3: scheduleGrace must be a number of minutes from 0 to 1440"},
        {"cipherKey = " + kKey + "\ncipherIv = " + kIv + "\nscheduleGrace = -1\n", ":3: scheduleGrace must be"},
        {"cipherKey = " + kKey + "\ncipherIv = " + kIv + "\nscheduleZone =\n", ":3: scheduleZone must be"},
    };
    // ":N:" in the expected text is the line number after the file path, counted from the
    // cipherKey line. For example, "localIp = 10.1.2" is the third line, hence ":3:". Cross-field
    // errors such as "mask needs localIp" are matched without a line number.
    for (const Case& c : cases) {
        const SettingsResult r = LoadSettings(write(c.text));
        EXPECT_FALSE(r.settings) << c.text;
        EXPECT_NE(r.error.find(c.mentions), std::string::npos) << r.error;
        EXPECT_EQ(r.error.find(shortKey), std::string::npos) << r.error;
        EXPECT_EQ(r.error.find(kIv), std::string::npos) << r.error;
    }
}

// Seen by every program that takes --local-ip: the command line's address wins with its own mask.
TEST_F(SettingsTest, LocalAddressFromFileUnlessTheCommandLineNamesOne) {
    using Octets = std::optional<Ipv4Octets>;
    // The file and command-line pairs differ in both address and mask, so each expected result
    // shows which source won.
    const Octets fileIp = Ipv4Octets{192, 168, 7, 20}, fileMask = Ipv4Octets{255, 255, 252, 0};
    const Octets argIp = Ipv4Octets{127, 0, 0, 1}, argMask = Ipv4Octets{255, 0, 0, 0};
    struct Case {
        std::string file;
        Octets argIp, argMask, ip, mask;
    } cases[] = {
        {"", {}, {}, {}, {}},
        {"localIp = 192.168.7.20\nmask = 255.255.252.0\n", {}, {}, fileIp, fileMask},
        {"localIp = 192.168.7.20\n", {}, {}, fileIp, {}},
        {"localIp = 192.168.7.20\nmask = 255.255.252.0\n", argIp, {}, argIp, {}},
        {"localIp = 192.168.7.20\nmask = 255.255.252.0\n", argIp, argMask, argIp, argMask},
        {"", argIp, argMask, argIp, argMask},
    };
    // Case four shows that a command-line address drops the file's mask even when it brings no
    // mask of its own; the two are never mixed.
    for (const Case& c : cases) {
        const SettingsResult r = LoadSettings(write("cipherKey = " + kKey + "\ncipherIv = " + kIv + "\n" + c.file));
        ASSERT_TRUE(r.settings) << r.error;
        // The command-line pair is passed first and the loaded settings second, so the whole
        // choice happens inside ChooseSessionPlace.
        const SessionPlace place = ChooseSessionPlace({c.argIp, c.argMask}, *r.settings);
        EXPECT_EQ(place.localIp, c.ip) << c.file;
        EXPECT_EQ(place.mask, c.mask) << c.file;
    }
}

// The server opens its socket where the CLI of the same user, or root beside the packaged unit, looks first.
TEST(LocalSocketPathTest, ServerAndClientAgree) {
    struct Case {
        std::string setting, runtimeDirectory, userRuntime;
        std::string server;
        std::vector<std::string> client;
    };
    // Cases in order: RUNTIME_DIRECTORY gives the server path, and only its first colon-separated
    // entry is used. Without it, XDG_RUNTIME_DIR gives a per-user path that the client tries
    // before /run/corvane. With neither, the server gets no path but the client still tries
    // /run/corvane. An explicit setting wins for both sides, "off" gives neither, and a relative
    // runtime directory is ignored.
    const Case cases[] = {
        {"", "/run/corvane", "", "/run/corvane/server.sock", {"/run/corvane/server.sock"}},
        {"", "/run/corvane:/run/other", "", "/run/corvane/server.sock", {"/run/corvane/server.sock"}},
        {"",
         "",
         "/run/user/1000",
         "/run/user/1000/corvane/server.sock",
         {"/run/user/1000/corvane/server.sock", "/run/corvane/server.sock"}},
        {"", "", "", "", {"/run/corvane/server.sock"}},
        {"/srv/c.sock", "/run/corvane", "/run/user/1000", "/srv/c.sock", {"/srv/c.sock"}},
        {"off", "/run/corvane", "/run/user/1000", "", {}},
        {"", "relative", "", "", {"/run/corvane/server.sock"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting + " | " + c.runtimeDirectory + " | " + c.userRuntime);
        for (const auto& [name, value] :
             {std::pair{"RUNTIME_DIRECTORY", c.runtimeDirectory}, std::pair{"XDG_RUNTIME_DIR", c.userRuntime}}) {
            // An empty case value means the variable is removed, so the test covers its absence
            // rather than an empty string.
            if (value.empty())
                unsetenv(name);
            else
                setenv(name, value.c_str(), 1);
        }
        // Only localSocket is set; every other field keeps the default of a plain Settings.
        Settings settings;
        settings.localSocket = c.setting;
        EXPECT_EQ(ServerLocalSocketPath(settings), c.server);
        EXPECT_EQ(ClientLocalSocketPaths(settings), c.client);
    }
    // This test has no fixture SetUp, so it restores the environment itself for the tests that
    // follow.
    unsetenv("RUNTIME_DIRECTORY");
    unsetenv("XDG_RUNTIME_DIR");
}

// Up to three digits per octet are accepted, leading zeros included ("010"), but a four-digit
// octet, a sign, an empty part, a fifth part or trailing space makes the whole text invalid.
TEST(DottedQuadTest, FourDecimalOctetsAndNothingElse) {
    struct Case {
        const char* text;
        std::optional<Ipv4Octets> address;
    } cases[] = {
        {"10.1.2.3", Ipv4Octets{10, 1, 2, 3}},
        {"255.255.255.0", Ipv4Octets{255, 255, 255, 0}},
        {"010.001.0.9", Ipv4Octets{10, 1, 0, 9}},
        {"10.1.2", std::nullopt},
        {"10.1.2.3.4", std::nullopt},
        {"10.1.2.256", std::nullopt},
        {"10..2.3", std::nullopt},
        {"10.1.2.", std::nullopt},
        {".1.2.3", std::nullopt},
        {"10.1.2.0003", std::nullopt},
        {"10.1.2.-3", std::nullopt},
        {"10.1.2.3 ", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseDottedQuad(c.text), c.address) << c.text;
    EXPECT_TRUE(IsContiguousMask({255, 255, 254, 0}));
    EXPECT_TRUE(IsContiguousMask({255, 255, 255, 255}));
    EXPECT_FALSE(IsContiguousMask({255, 0, 255, 0}));
    EXPECT_FALSE(IsContiguousMask({255, 255, 255, 1}));
}

TEST_F(SettingsTest, MissingConfigurationSaysWhereToPutTheKey) {
    SettingsResult r = LoadSettings("");
    EXPECT_FALSE(r.settings);
    // With no key in the environment, the error must name the default path where the key is
    // expected.
    EXPECT_NE(r.error.find(DefaultConfigPath()), std::string::npos) << r.error;
    r = LoadSettings((dir / "absent.conf").string());
    EXPECT_FALSE(r.settings);
    EXPECT_NE(r.error.find("absent.conf"), std::string::npos) << r.error;
}

// A folder given as --config names the real problem, not a missing key, even with the key set in
// the environment.
TEST_F(SettingsTest, FolderAsConfigurationIsNamed) {
    setenv("CORVANE_CIPHER_KEY", kKey.c_str(), 1);
    setenv("CORVANE_CIPHER_IV", kIv.c_str(), 1);
    // The folder is reported even though key and IV are already in the environment, so the folder
    // check runs before the missing-file and missing-key handling.
    const SettingsResult r = LoadSettings(dir.string());
    EXPECT_FALSE(r.settings);
    EXPECT_NE(r.error.find("is a folder, not a file"), std::string::npos) << r.error;
    const SettingsResult absent = LoadSettings((dir / "absent.conf").string());
    // The system's error text for a missing file is included, not only the file name.
    EXPECT_NE(absent.error.find("No such file or directory"), std::string::npos) << absent.error;
}

}  // namespace
