// File handling under the mode store: whole-file reads, atomic replacement, keeping bad files aside.
#pragma once
#include <string>
#include <string_view>

enum class ReadOutcome {
    Read,
    Missing,     // nothing at the path
    Unreadable,  // something is there but it is not a readable regular file
};

ReadOutcome ReadWholeFile(const std::string& path, std::string& content);

// The file a path stands for: symbolic links followed (relative ones from their own folder) to the
// last one's target, which need not exist yet. Writing there keeps every link in place.
std::string ResolveLinks(const std::string& path);

// An advisory lock (flock) on "<path>.lock", held for a whole read-modify-write so that two programs
// saving at once both keep their changes. Released when destroyed.
class StoreLock {
public:
    // Waits up to timeoutMs for the lock. On failure holds nothing and sets error.
    StoreLock(const std::string& path, int timeoutMs, std::string& error);
    ~StoreLock();
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    bool held() const { return m_fd >= 0; }
    // Not held because another holder kept it past the wait (rather than a file error).
    bool busy() const { return m_busy; }

private:
    int m_fd = -1;
    bool m_busy = false;
};

// Writes content to a temporary file beside path, flushes it to disk and renames it over path, so a
// crash or a full disk leaves either the old file or the new one. Creates the parent folder. A
// symbolic link at path stays one: its last target is the file replaced (ResolveLinks).
// On failure returns false with a one-line reason; the file at path is untouched.
bool WriteFileAtomically(const std::string& path, std::string_view content, std::string& error);

// What WriteFileAtomically would meet at once: the path (links followed) is a folder, or no folder
// on the way may be written. Checked before long work whose result would then be lost.
bool CheckWriteTarget(const std::string& path, std::string& error);

// Renames the file at path to "<path>.corrupt-<UTC time>" (with a counter if that name is taken).
// Returns the new name, or an empty string with a reason in error.
std::string MoveFileAside(const std::string& path, std::string& error);

// Undoes MoveFileAside when what was to replace the file could not be written.
bool MoveFileBack(const std::string& asidePath, const std::string& path);
