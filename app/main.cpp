#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app_icon.h"
#include "control_center_app.h"
#include "display_check.h"

namespace {
bool AsksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    return false;
}
}  // namespace

int main(int argc, char** argv) {
    if (!DisplayAvailable(argc, argv)) {
        // Help needs no window.
        if (!AsksForHelp(argc, argv)) {
            std::fprintf(stderr, "%s\n", kNoDisplayMessage);
            return 1;
        }
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    GuardPlatformStart();
    QApplication application(argc, argv);
    EndPlatformGuard();
    QApplication::setApplicationName(QStringLiteral("corvane-control-center"));
    QApplication::setWindowIcon(AppIcon());
    ControlCenterApp theApp;
    return theApp.InitInstance(QApplication::arguments());
}
