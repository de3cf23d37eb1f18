#include "base/services.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

struct IptvMutex {
    std::mutex lock;
    const char* label;
};

namespace {

constexpr int kLogLineSize = 384;

struct LogState {
    std::mutex lock;
    LogSink sink;
    bool useStdio = true;
};

LogState& logState() {
    static LogState state;
    return state;
}

void writeLine(LogStream stream, std::string_view line) {
    LogState& state = logState();
    std::lock_guard guard(state.lock);
    if (state.useStdio) {
        FILE* out = stream == LogStream::Err ? stderr : stdout;
        std::fwrite(line.data(), 1, line.size(), out);
        std::fflush(out);
    } else if (state.sink) {
        state.sink(stream, line);
    }
}

int logTo(LogStream stream, const char* format, va_list args) {
    if (!IptvLogEnabled()) {
        // Keep the return value honest without writing anything.
        char probe[kLogLineSize];
        return std::vsnprintf(probe, sizeof probe, format, args);
    }
    char line[kLogLineSize];
    const int length = std::vsnprintf(line, sizeof line, format, args);
    if (length < 0) return length;
    writeLine(stream, std::string_view(line, std::min<size_t>(length, sizeof line - 1)));
    return length;
}

}  // namespace

void IptvSleep(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
void* IptvMalloc(size_t size) { return std::malloc(size ? size : 1); }
void* IptvRealloc(void* pointer, size_t size) { return std::realloc(pointer, size ? size : 1); }
void IptvFree(void* pointer) { std::free(pointer); }
void IptvMemCopy(void* destination, const void* source, size_t count) {
    if (count) std::memcpy(destination, source, count);
}
void IptvMemSet(void* destination, int value, size_t count) {
    if (count) std::memset(destination, value, count);
}
int IptvMemCompare(const void* a, const void* b, size_t count) { return count ? std::memcmp(a, b, count) : 0; }

int IptvLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = logTo(LogStream::Out, format, args);
    va_end(args);
    return result;
}

int IptvLogError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = logTo(LogStream::Err, format, args);
    va_end(args);
    return result;
}

void IptvSetLogSink(LogSink sink) {
    LogState& state = logState();
    std::lock_guard guard(state.lock);
    state.sink = std::move(sink);
    state.useStdio = false;
}

void IptvResetLogSink() {
    LogState& state = logState();
    std::lock_guard guard(state.lock);
    state.sink = nullptr;
    state.useStdio = true;
}

void IptvSilenceLog() { IptvSetLogSink(nullptr); }

bool IptvLogEnabled() {
    LogState& state = logState();
    std::lock_guard guard(state.lock);
    return state.useStdio || static_cast<bool>(state.sink);
}

IptvMutex* IptvMutexCreate(const char* label) { return new IptvMutex{{}, label}; }
void IptvMutexLock(IptvMutex* mutex) { mutex->lock.lock(); }
void IptvMutexUnlock(IptvMutex* mutex) { mutex->lock.unlock(); }
