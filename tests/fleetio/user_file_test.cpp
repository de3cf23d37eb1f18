#include "user_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

// What a user may point the backup or import at by mistake: refused with why, never read past the
// limit, never waited on.
TEST(UserFile, ReadsWholeFilesAndRefusesTheRestWithTheirPath) {
    const fs::path dir = fs::temp_directory_path() / ("corvane-user-file-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "small.csv") << "mac\n02C0A5200004\n";
    std::ofstream(dir / "big.csv") << std::string(65, 'x');
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

    const struct {
        const char* name;
        bool read;
        const char* error;
    } cases[] = {
        {"small.csv", true, ""},
        {"big.csv", false, "big.csv: too large for a device list"},
        {"missing.csv", false, "missing.csv: no such file"},
        {"", false, ": cannot be read"},  // the folder itself
        {"pipe", false, "pipe: cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text, error;
        const std::string path = (dir / c.name).string();
        EXPECT_EQ(ReadUserFile(path, 64, "a device list", text, error), c.read);
        if (c.read) {
            EXPECT_EQ(text, "mac\n02C0A5200004\n");
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            EXPECT_EQ(error.rfind(path, 0), 0u) << error;
        }
    }
    fs::remove_all(dir);
}
