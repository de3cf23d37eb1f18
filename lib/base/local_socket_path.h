// Where corvane-server's local socket lives: the server opens it there, the CLI looks for it there.
#pragma once
#include <string>
#include <vector>

struct Settings;

constexpr const char* kLocalSocketOff = "off";
// A socket address holds 108 bytes with its closing NUL.
constexpr size_t kMaxLocalSocketPathBytes = 107;

bool LocalSocketPathFits(const std::string& path);

// localSocket, else $RUNTIME_DIRECTORY/server.sock (the packaged unit's RuntimeDirectory), else
// $XDG_RUNTIME_DIR/corvane/server.sock; empty: none (off, or no runtime directory to put it in).
std::string ServerLocalSocketPath(const Settings& settings);
// localSocket, else the places a server of this user or the packaged one puts it, in that order.
std::vector<std::string> ClientLocalSocketPaths(const Settings& settings);
