#include "display_check.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

std::string RequestedPlatform(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) return argv[i + 1];
    const char* env = std::getenv("QT_QPA_PLATFORM");
    return env ? env : "";
}

struct HeldMessage {
    QtMsgType type;
    const char* file;
    int line;
    const char* function;
    const char* category;
    QString text;
};

std::mutex g_mutex;
std::vector<HeldMessage> g_held;
QtMessageHandler g_previous = nullptr;

void GuardHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", kNoDisplayMessage);
        std::fflush(stderr);
        std::_Exit(1);
    }
    std::lock_guard lock(g_mutex);
    // The context's strings are static for the process; only the text needs a copy.
    g_held.push_back({type, context.file, context.line, context.function, context.category, text});
}

}  // namespace

bool DisplayAvailable(int argc, char** argv) {
    std::string platform = RequestedPlatform(argc, argv);
    platform = platform.substr(0, platform.find(':'));  // "xcb:arg"
    if (platform == "xcb") return Set("DISPLAY");
    if (platform.rfind("wayland", 0) == 0) return Set("WAYLAND_DISPLAY");
    if (platform.empty()) return Set("DISPLAY") || Set("WAYLAND_DISPLAY");
    return true;  // offscreen, minimal, vnc, eglfs, ...: Qt reports its own problems
}

void GuardPlatformStart() { g_previous = qInstallMessageHandler(GuardHandler); }

void EndPlatformGuard() {
    qInstallMessageHandler(g_previous);
    std::vector<HeldMessage> held;
    {
        std::lock_guard lock(g_mutex);
        held.swap(g_held);
    }
    for (const HeldMessage& message : held) {
        const QMessageLogContext context(message.file, message.line, message.function, message.category);
        qt_message_output(message.type, context, message.text);
    }
}
