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

// Writes content to a temporary file beside path, flushes it to disk and renames it over path, so a
// crash or a full disk leaves either the old file or the new one. Creates the parent folder.
// On failure returns false with a one-line reason; the file at path is untouched.
bool WriteFileAtomically(const std::string& path, std::string_view content, std::string& error);

// Renames the file at path to "<path>.corrupt-<UTC time>" (with a counter if that name is taken).
// Returns the new name, or an empty string with a reason in error.
std::string MoveFileAside(const std::string& path, std::string& error);

// Undoes MoveFileAside when what was to replace the file could not be written.
bool MoveFileBack(const std::string& asidePath, const std::string& path);
