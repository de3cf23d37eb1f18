// Reboot or factory reset of one device by its MAC, sent to the address the last scan found it at.
// Only the command: a countdown or a wait for the link is the setup pages' (RunRestart's options).
// Qt-free; callers run it off their UI thread or network loop.
#pragma once
#include "actions/device_outcome.h"
#include "jobs/device_restart.h"  // RestartKind

// NotSent (NotInLastScan) when the tables lack the MAC; otherwise Accepted or NoAnswer.
DeviceOutcome RestartDevice(bool isTx, const MacBytes& mac, RestartKind kind);
