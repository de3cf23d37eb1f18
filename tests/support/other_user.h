// A check run as another user: root may read and write anything, so a test of what a user without
// write permission sees runs in a child process as nobody.
#pragma once
#include <functional>
#include <string>

// Runs check in a forked child as user and group 65534 (when this process is root; otherwise as
// this user) and returns what it returned. An exception it throws is returned as its text.
std::string RunAsAnotherUser(const std::function<std::string()>& check);
