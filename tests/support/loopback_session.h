// The PC side of a test or benchmark on loopback: the device ports on 127.0.0.1/8, broadcasts to
// 127.255.255.255, through the same start-up the programs use.
#pragma once
#include <string>

namespace testsupport {
// Empty on success, else why the ports could not be opened.
std::string StartLoopbackSession(const std::string& cipherKey, const std::string& cipherIv);
}  // namespace testsupport
