#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/settings.h"

namespace {

namespace fs = std::filesystem;
const std::string kKey = "5f0c2a97e3b8d1466a2e9c0b7d4f1835";
const std::string kIv = "9b1d3f5a7c2e4068";

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("corvane-settings-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        for (const char* name : {"CORVANE_CIPHER_KEY", "CORVANE_CIPHER_IV", "CORVANE_MODE_STORE", "CORVANE_INVENTORY"})
            unsetenv(name);
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir); }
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
    SettingsResult r = LoadSettings(path);
    ASSERT_TRUE(r.settings) << r.error;
    EXPECT_EQ(r.settings->cipherKey, kKey);
    EXPECT_EQ(r.settings->cipherIv, kIv);
    EXPECT_EQ(r.settings->modeStorePath, "/tmp/m.xml");
    EXPECT_EQ(r.settings->inventoryPath, "/tmp/i.sqlite");
    EXPECT_EQ(r.settings->offlineAfterScans, 5);
    EXPECT_EQ(r.settings->presenceCheckSeconds, 60);

    setenv("CORVANE_CIPHER_IV", "0123456789abcdef", 1);
    setenv("CORVANE_MODE_STORE", "/tmp/other.xml", 1);
    setenv("CORVANE_INVENTORY", "/tmp/other.sqlite", 1);
    r = LoadSettings(path);
    ASSERT_TRUE(r.settings) << r.error;
    EXPECT_EQ(r.settings->cipherIv, "0123456789abcdef");
    EXPECT_EQ(r.settings->modeStorePath, "/tmp/other.xml");
    EXPECT_EQ(r.settings->inventoryPath, "/tmp/other.sqlite");
}

TEST_F(SettingsTest, DefaultsFollowXdgFolders) {
    EXPECT_EQ(DefaultConfigPath(), (dir / "config/corvane/corvane.conf").string());
    setenv("CORVANE_CIPHER_KEY", kKey.c_str(), 1);
    setenv("CORVANE_CIPHER_IV", kIv.c_str(), 1);
    const SettingsResult r = LoadSettings("");
    ASSERT_TRUE(r.settings) << r.error;
    EXPECT_EQ(r.settings->modeStorePath, (dir / "data/corvane/XMLTEST.XML").string());
    EXPECT_EQ(r.settings->inventoryPath, (dir / "data/corvane/inventory.sqlite").string());
    EXPECT_EQ(r.settings->offlineAfterScans, 2);
    EXPECT_EQ(r.settings->presenceCheckSeconds, 0);
}

TEST_F(SettingsTest, BadValuesNameTheSettingAndNeverTheSecret) {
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
    };
    for (const Case& c : cases) {
        const SettingsResult r = LoadSettings(write(c.text));
        EXPECT_FALSE(r.settings) << c.text;
        EXPECT_NE(r.error.find(c.mentions), std::string::npos) << r.error;
        EXPECT_EQ(r.error.find(shortKey), std::string::npos) << r.error;
        EXPECT_EQ(r.error.find(kIv), std::string::npos) << r.error;
    }
}

TEST_F(SettingsTest, MissingConfigurationSaysWhereToPutTheKey) {
    SettingsResult r = LoadSettings("");
    EXPECT_FALSE(r.settings);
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
    const SettingsResult r = LoadSettings(dir.string());
    EXPECT_FALSE(r.settings);
    EXPECT_NE(r.error.find("is a folder, not a file"), std::string::npos) << r.error;
    const SettingsResult absent = LoadSettings((dir / "absent.conf").string());
    EXPECT_NE(absent.error.find("No such file or directory"), std::string::npos) << absent.error;
}

}  // namespace
