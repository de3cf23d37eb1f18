// The CLI while corvane-server holds the device ports on this PC: the commands the server can do
// for it go through its local socket, with the output they have when the CLI sends them itself.
#pragma once
#include <CLI/CLI.hpp>
#include <string>

#include "context.h"

// Runs the parsed command (chosen: its subcommand) through the server; exit status. Without a
// server that answers, rethrows the ports' failure; a command the server has no equivalent for fails
// naming the service. Throws UsageError and CommandFailure as the commands do.
[[nodiscard]] int RunThroughServer(CliContext& context, const CLI::App& chosen, const PortsHeld& held);
