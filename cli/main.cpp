// morvane-cli: the console programmer's entry.
#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#define IsTerminal(file) (_isatty(_fileno(file)) != 0)
#else
#include <signal.h>
#include <unistd.h>
#define IsTerminal(file) (isatty(fileno(file)) != 0)
#endif

#include "cli_run.h"

int main(int argc, char** argv) {
#if !defined(_WIN32)
    // A closed pipe on standard output is a write error with its reason, not the end.
    signal(SIGPIPE, SIG_IGN);
#endif
    const CliConsole console = {stdout, stderr, IsTerminal(stderr)};
    return RunCli(argc, argv, console);
}
