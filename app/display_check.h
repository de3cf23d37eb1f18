// Start-up without a display: one clear line instead of Qt's abort text.
#pragma once

// True when the platform Qt will pick (QT_QPA_PLATFORM or `-platform NAME`) can open a window:
// headless platforms always can, xcb needs DISPLAY, wayland WAYLAND_DISPLAY, the default either.
bool DisplayAvailable(int argc, char** argv);

// Until EndPlatformGuard, a Qt fatal message (a display that is set but cannot be opened) prints
// kNoDisplayMessage and exits 1; other messages are held and replayed by EndPlatformGuard.
void GuardPlatformStart();
void EndPlatformGuard();

inline constexpr const char* kNoDisplayMessage =
    "corvane-control-center: no display: set DISPLAY, or use QT_QPA_PLATFORM=offscreen for a headless check";
