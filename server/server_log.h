// The server's own lines on standard output (the journal under systemd), from any thread.
#pragma once
#include <string>

void ServerLog(const std::string& line);
