// Whether the control service (corvane-server) answers on this PC: asked only after the device
// ports turned out to be held, so the window can say who holds them.
#pragma once
#include <string>

#include "base/settings.h"

// The service's listen address from apiListen when it is an IPv4 loopback "A.B.C.D:PORT" (a
// service elsewhere does not hold this PC's ports); empty otherwise.
std::string LoopbackServiceAddress(const std::string& apiListen);
// True when the line protocol answers there: "help" gets a closing "ok" or "error" line within
// about half a second. Blocks that long at most; used at start-up, before the window runs.
bool ControlServiceAnswers(const Settings& settings);
