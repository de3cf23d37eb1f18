// Programs a benchmark starts beside itself, and waiting for their ports.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

// args[0] is the program's path; its output goes to log.
pid_t Spawn(const std::vector<std::string>& args, const std::filesystem::path& log);
void Stop(pid_t pid);
bool PortOpen(unsigned short port);
// Up to 10 s.
bool WaitPort(unsigned short port);
