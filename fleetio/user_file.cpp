#include "user_file.h"

#include <sys/stat.h>

#include "store_file.h"

bool ReadUserFile(const std::string& path, size_t limit, const char* what, std::string& text, std::string& error) {
    const std::string tooLarge = path + ": too large for " + what;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<unsigned long long>(info.st_size) > limit) {
        error = tooLarge;
        return false;
    }
    switch (ReadWholeFile(path, text)) {
        case ReadOutcome::Read: break;
        case ReadOutcome::Missing: error = path + ": no such file"; return false;
        case ReadOutcome::Unreadable: error = path + ": cannot be read"; return false;
    }
    // It may have grown since it was looked at.
    if (text.size() > limit) {
        text.clear();
        error = tooLarge;
        return false;
    }
    return true;
}
