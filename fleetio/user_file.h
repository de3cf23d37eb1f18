// Files a user names for a whole site (a backup, a device list): read whole, refused past a size
// that no such file reaches, so a wrong pick cannot fill the memory.
#pragma once
#include <cstddef>
#include <string>

// False with "PATH: no such file", "PATH: cannot be read" or "PATH: too large for WHAT".
bool ReadUserFile(const std::string& path, size_t limit, const char* what, std::string& text, std::string& error);
