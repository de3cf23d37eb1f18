/*
 * Runs the CLI on the standard streams, telling it whether stderr is a terminal.
 */
#include <unistd.h>

#include <iostream>

#include "run_cli.h"

int main(int argc, char** argv) { return RunCli(argc, argv, std::cout, std::cerr, isatty(STDERR_FILENO) == 1); }
