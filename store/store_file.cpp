#include "store_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

namespace {

std::string ErrnoText(const char* what, const std::string& path, int error) {
    return std::string(what) + " " + path + ": " + std::strerror(error);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    int get() const { return m_fd; }
    // close() reports late write errors on some file systems, so its result matters.
    int release() {
        const int result = ::close(m_fd);
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

bool WriteAll(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        content.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

bool PathExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

std::string UtcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// Makes the rename itself durable; a failure here does not undo the write, so it is not reported.
void SyncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

ReadOutcome ReadWholeFile(const std::string& path, std::string& content) {
    // O_NONBLOCK: a FIFO at the path must not hang the caller.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        return errno == ENOENT ? ReadOutcome::Missing : ReadOutcome::Unreadable;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return ReadOutcome::Unreadable;
    }
    content.clear();
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return ReadOutcome::Unreadable;
        }
        if (count == 0) {
            return ReadOutcome::Read;
        }
        content.append(buffer, static_cast<size_t>(count));
    }
}

std::string ResolveLinks(const std::string& path) {
    constexpr int kMaxLinks = 40;  // the kernel's own limit; a loop ends here too
    std::filesystem::path current(path);
    for (int step = 0; step < kMaxLinks; ++step) {
        std::error_code code;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, code)) || code) break;
        const std::filesystem::path target = std::filesystem::read_symlink(current, code);
        if (code) break;
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return current.string();
}

StoreLock::StoreLock(const std::string& path, int timeoutMs, std::string& error) {
    const std::string lockPath = path + ".lock";
    const std::filesystem::path folder = std::filesystem::path(lockPath).parent_path();
    if (!folder.empty()) {
        std::error_code code;
        std::filesystem::create_directories(folder, code);
    }
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = ErrnoText("cannot open lock file", lockPath, errno);
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_fd = fd;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            error = ErrnoText("cannot lock", lockPath, errno);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            m_busy = true;
            error = path + " is being changed by another program (lock " + lockPath + " held for " +
                    std::to_string(timeoutMs / 1000) + " s)";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(fd);
}

StoreLock::~StoreLock() {
    if (m_fd >= 0) ::close(m_fd);  // closing the descriptor releases the lock
}

bool WriteFileAtomically(const std::string& linkPath, std::string_view content, std::string& error) {
    const std::string path = ResolveLinks(linkPath);
    const std::filesystem::path target(path);
    const std::filesystem::path folder = target.parent_path();
    if (!folder.empty()) {
        std::error_code code;
        std::filesystem::create_directories(folder, code);
        if (code) {
            error = "cannot create folder " + folder.string() + ": " + code.message();
            return false;
        }
    }

    static std::atomic<unsigned> counter{0};
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        error = ErrnoText("cannot create", temporary, errno);
        return false;
    }
    FileDescriptor file(fd);

    // Keep the permissions of the file being replaced.
    struct stat previous {};
    if (::stat(path.c_str(), &previous) == 0 && S_ISREG(previous.st_mode)) {
        ::fchmod(file.get(), previous.st_mode & 07777);
    }

    const auto fail = [&](const char* what, int saved) {
        error = ErrnoText(what, temporary, saved);
        ::unlink(temporary.c_str());
        return false;
    };
    if (!WriteAll(file.get(), content)) {
        return fail("cannot write", errno);
    }
    if (::fsync(file.get()) != 0) {
        return fail("cannot flush", errno);
    }
    if (file.release() != 0) {
        return fail("cannot close", errno);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        error = ErrnoText("cannot replace", path, saved);
        return false;
    }
    SyncFolder(folder);
    return true;
}

bool CheckWriteTarget(const std::string& linkPath, std::string& error) {
    const std::string path = ResolveLinks(linkPath);
    std::error_code code;
    if (std::filesystem::is_directory(path, code)) {
        error = "is a folder";
        return false;
    }
    // The nearest folder that exists must take the new file (the rest is created on writing).
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    while (!folder.empty() && !std::filesystem::exists(folder, code)) folder = folder.parent_path();
    if (folder.empty()) folder = ".";
    if (!std::filesystem::is_directory(folder, code)) {
        error = folder.string() + " is not a folder";
        return false;
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        error = ErrnoText("cannot write in folder", folder.string(), errno);
        return false;
    }
    return true;
}

std::string MoveFileAside(const std::string& path, std::string& error) {
    const std::string base = path + ".corrupt-" + UtcStamp();
    std::string aside = base;
    for (int suffix = 1; PathExists(aside); ++suffix) {
        if (suffix > 1000) {
            error = "no free name beside " + path;
            return {};
        }
        aside = base + "-" + std::to_string(suffix);
    }
    if (::rename(path.c_str(), aside.c_str()) != 0) {
        error = ErrnoText("cannot move aside", path, errno);
        return {};
    }
    SyncFolder(std::filesystem::path(path).parent_path());
    return aside;
}

bool MoveFileBack(const std::string& asidePath, const std::string& path) {
    return ::rename(asidePath.c_str(), path.c_str()) == 0;
}
