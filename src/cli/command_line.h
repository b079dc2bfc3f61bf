#pragma once

// korvessa-cli: `korvessa-cli WORKFLOW [OPTIONS] [PATH...]`, one process per unit of work, so
// that job runners (GNU parallel, Slurm arrays) spread a batch over cores and machines.

namespace kvs::cli {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_INTERRUPTED = 130;

// The whole program: start-up, the command line, the run. Returns the exit status.
int run_command_line(int argc, char** argv);

} // namespace kvs::cli
