// The web panel's pure rules: which file a path names, path escapes, and the roles commands need.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "command_table.h"
#include "web_api.h"
#include "web_static.h"

namespace fs = std::filesystem;

TEST(WebStatic, OnlyPlainNamesInsideTheRootAreServed) {
    const fs::path dir = fs::temp_directory_path() / ("corvane-web-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "root" / "css");
    std::ofstream(dir / "root" / "index.html") << "x";
    std::ofstream(dir / "root" / "css" / "a.css") << "x";
    std::ofstream(dir / "outside.txt") << "x";
    fs::create_symlink(dir / "outside.txt", dir / "root" / "out.txt");
    fs::create_symlink(dir / "root" / "index.html", dir / "root" / "in.html");
    const struct {
        const char* target;
        const char* served;  // nullptr: refused
    } cases[] = {
        {"/", "index.html"},
        {"/index.html", "index.html"},
        {"/css/a.css", "css/a.css"},
        {"/in.html", "index.html"},
        {"/out.txt", nullptr},
        {"/../outside.txt", nullptr},
        {"/css/../index.html", nullptr},
        {"/.hidden", nullptr},
        {"/css", nullptr},
        {"/css/", nullptr},
        {"//index.html", nullptr},
        {"/%2e%2e/outside.txt", nullptr},
        {"index.html", nullptr},
        {"/missing.js", nullptr},
        {"/a b.html", nullptr},
    };
    for (const auto& c : cases) {
        const auto got = StaticFilePath(dir / "root", c.target);
        if (c.served) {
            EXPECT_EQ(got, fs::canonical(dir / "root" / c.served)) << c.target;
        } else {
            EXPECT_FALSE(got) << c.target;
        }
    }
    fs::remove_all(dir);
}

TEST(WebStatic, ContentTypes) {
    EXPECT_EQ(ContentTypeOf("a/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(ContentTypeOf("app.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(ContentTypeOf("x.svg"), "image/svg+xml");
    EXPECT_EQ(ContentTypeOf("x.bin"), "application/octet-stream");
}

TEST(WebApi, PercentEscapes) {
    EXPECT_EQ(PercentDecoded("Late%20show"), "Late show");
    EXPECT_EQ(PercentDecoded("rx:3"), "rx:3");
    for (const char* bad : {"%", "%2", "%zz", "a%00b", "%2g"}) EXPECT_FALSE(PercentDecoded(bad)) << bad;
}

TEST(CommandRoles, ReadsRoutesAndChanges) {
    const struct {
        std::vector<std::string> words;
        AccessRole needed;
    } cases[] = {
        {{"status"}, AccessRole::Viewer},
        {{"config", "get", "rx:1"}, AccessRole::Viewer},
        {{"matrix", "set"}, AccessRole::Operator},
        {{"matrix", "salvo"}, AccessRole::Operator},
        {{"preset", "recall"}, AccessRole::Operator},
        {{"preset", "save"}, AccessRole::Admin},
        {{"config", "set"}, AccessRole::Admin},
        {{"lock", "set"}, AccessRole::Admin},
        {{"name", "set"}, AccessRole::Admin},
        {{"reboot"}, AccessRole::Admin},
    };
    for (const auto& c : cases) {
        const ServerCommand* command = FindServerCommand(c.words);
        ASSERT_TRUE(command) << c.words[0];
        EXPECT_EQ(command->role, c.needed) << command->name;
    }
    // A command that sends to devices is never a viewer's, except reading settings.
    for (const ServerCommand& c : ServerCommands())
        if (c.sendsToDevices && c.name != "config get") {
            EXPECT_NE(c.role, AccessRole::Viewer) << c.name;
        }
}
