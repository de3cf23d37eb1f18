#include "base/local_socket_path.h"

#include <cstdlib>

#include "base/settings.h"

namespace {

constexpr const char* kPackagedPath = "/run/corvane/server.sock";

// systemd hands several RuntimeDirectory entries over colon-separated; the first is ours.
std::string RuntimeDirectoryPath() {
    const char* value = std::getenv("RUNTIME_DIRECTORY");
    if (!value || *value == '\0') return {};
    const std::string text = value;
    return text.substr(0, text.find(':')) + "/server.sock";
}

std::string UserRuntimePath() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    return value && *value ? std::string(value) + "/corvane/server.sock" : std::string();
}

}  // namespace

bool LocalSocketPathFits(const std::string& path) {
    return !path.empty() && path.front() == '/' && path.size() <= kMaxLocalSocketPathBytes &&
           path.find('\0') == std::string::npos;
}

std::string ServerLocalSocketPath(const Settings& settings) {
    if (settings.localSocket == kLocalSocketOff) return {};
    std::string path = settings.localSocket;
    if (path.empty()) path = RuntimeDirectoryPath();
    if (path.empty()) path = UserRuntimePath();
    return LocalSocketPathFits(path) ? path : std::string();
}

std::vector<std::string> ClientLocalSocketPaths(const Settings& settings) {
    if (settings.localSocket == kLocalSocketOff) return {};
    if (!settings.localSocket.empty()) return {settings.localSocket};
    std::vector<std::string> paths;
    for (const std::string& path : {UserRuntimePath(), std::string(kPackagedPath)})
        if (LocalSocketPathFits(path)) paths.push_back(path);
    return paths;
}
