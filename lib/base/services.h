// Small services shared across the library: memory, sleep, diagnostics, locks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

void IptvSleep(uint32_t milliseconds);
void* IptvMalloc(size_t size);
void* IptvRealloc(void* pointer, size_t size);
void IptvFree(void* pointer);
void IptvMemCopy(void* destination, const void* source, size_t count);
void IptvMemSet(void* destination, int value, size_t count);
int IptvMemCompare(const void* a, const void* b, size_t count);

// printf-style diagnostic line (at most 383 characters); returns the formatted length.
int IptvLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Same, to the error stream (cipher errors).
int IptvLogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

enum class LogStream { Out, Err };
using LogSink = std::function<void(LogStream, std::string_view)>;
// Diagnostics go to stdout/stderr until a sink is set; an empty sink silences them.
void IptvSetLogSink(LogSink sink);
void IptvResetLogSink();  // back to stdout/stderr
void IptvSilenceLog();
// False when nothing would be written: lets hot paths skip building hex dumps.
bool IptvLogEnabled();

struct IptvMutex;
IptvMutex* IptvMutexCreate(const char* label);
void IptvMutexLock(IptvMutex* mutex);
void IptvMutexUnlock(IptvMutex* mutex);
