#include "cli/command_line.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const int code = kvs::cli::run_command_line(argc, argv);
    std::fflush(nullptr);
    // Without static destructors: a worker stopped by a signal may still be unwinding.
    std::_Exit(code);
}
