// The output of `corvane set`, whether the CLI sends its commands or the server does: a line per
// command (a result each with --json), and on standard error why each failed one failed.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "context.h"
#include "jobs/routing_update.h"

class SetOutput {
public:
    explicit SetOutput(CliContext& context) : m_context(context) {}
    // why: what follows "failed" on standard error, already escaped for the terminal.
    void add(const RoutingCommand& command, bool ok, const std::string& why);
    // The JSON document (with --json); the exit status.
    int finish(const std::string& mac);

private:
    CliContext& m_context;
    nlohmann::ordered_json m_results = nlohmann::ordered_json::array();
    std::vector<std::string> m_failed;
};
