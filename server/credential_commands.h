// `corvane-server user ...` and `corvane-server token ...`: the web panel's users and programs'
// tokens in the server's inventory.
#pragma once
#include <iosfwd>
#include <string>

struct CredentialCommand {
    std::string what;    // "user" or "token"
    std::string action;  // add, list, remove, passwd (users)
    std::string name;
    std::string role;  // add only
};

// Runs one; the exit status. Passwords come from the terminal without echo (asked twice), or as one
// line from `in` when it is not a terminal. Throws CommandFailure and UsageError.
int RunCredentialCommand(const CredentialCommand& command, const std::string& inventoryPath, std::istream& in,
                         std::ostream& out);
