#include "server_log.h"

#include <cstdio>
#include <mutex>

void ServerLog(const std::string& line) {
    static std::mutex lock;
    std::lock_guard guard(lock);
    std::fprintf(stdout, "corvane-server: %s\n", line.c_str());
    std::fflush(stdout);
}
