// The whole command line: parse, run one subcommand, map the outcome to an exit status.
#pragma once
#include <ostream>

// terminal: standard error is a terminal, so progress may be drawn there.
int RunCli(int argc, const char* const* argv, std::ostream& out, std::ostream& err, bool terminal = false);
