// Runs of more than one command: the operations of one line after one
// identification, chip after chip on a production line, and the same job on
// several bridges (one process each).
#pragma once

#include <atomic>

#include "cli_args.h"
#include "commands.h"

// The operations in order on the open bridge; the first failure ends them.
// Returns the exit status (0, or the failed operation's).
int RunOperations(CommandContext& context, const CliArgs& args);

// Chip after chip until stop is set; the line's exit status.
int RunProductionLine(CommandContext& context, const CliArgs& args, const CliConsole& streams,
                      const std::atomic<int32_t>* stop);

// The job on each bridge of args (or every one that opens), one child process
// per bridge with the same command line and its -d; a line per bridge at its
// end. The exit status is the highest of theirs.
int RunOnBridges(const CliArgs& args, int argc, const char* const* argv, const CliConsole& streams,
                 const std::atomic<int32_t>* stop);
