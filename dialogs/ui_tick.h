// The pause between polls and countdown steps of the window's device work (UiTaskRunner). Injectable so
// tests can step a countdown without waiting real seconds; a stop request cuts a pause short.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>

// Returns false when the pause ended because a stop was requested.
using TickFn = std::function<bool(std::chrono::milliseconds, std::stop_token)>;

inline bool RealTick(std::chrono::milliseconds pause, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, pause, [] { return false; });
    return !stop.stop_requested();
}
