#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "run_cli.h"

int main(int argc, char** argv) {
    const int status = RunCli(argc, argv, std::cout, std::cerr, isatty(STDERR_FILENO) == 1);
    if (DetachedWork()) {
        std::cout.flush();
        std::cerr.flush();
        std::_Exit(status);
    }
    return status;
}
