// The console programmer: one command on the first bridge that opens (or the
// one named), with progress on the error stream and one outcome line.
#pragma once

#include <cstdio>

struct CliConsole {
    FILE* out;     // command output and the outcome line of a success
    FILE* err;     // progress, step texts and the outcome line of a failure
    bool terminal; // err is a terminal: a redrawn progress bar instead of lines
};

// Runs the command line argv[0..argc-1] and returns the exit status (outcome.h).
// Ctrl+C (SIGINT) stops the running job while a command runs.
int RunCli(int argc, const char* const* argv, const CliConsole& console);
