// The fleet inventory the window's pages and dialogs record their device work into (origin
// window). Records are queued for one recording thread, in order: device work never waits for the
// inventory (a busy or full disk costs the record, never the work or a stall). None set: nothing is
// recorded.
#pragma once
#include <functional>
#include <memory>

class FleetRecorder;

// Replaces the recorder; what was queued for the old one is written first. nullptr stops the thread.
void SetWindowRecorder(std::shared_ptr<FleetRecorder> recorder);
// Queues one write; dropped when no recorder is set.
void RecordInWindow(std::function<void(FleetRecorder&)> write);
// Returns once everything queued before the call is written.
void FlushWindowRecords();
