// morvane-cli's commands: one table that the command line's parser, the
// runner's dispatch and the help text all read.
#pragma once

#include <cstdint>

#include "cli_args.h"
#include "console.h"
#include "engine_job.h"

// What a command works with: the console, the job on the open bridge (its
// model is the one asked for, null to detect an ATmega, until identification
// names the row found) and the bridge's chip version.
struct CommandContext {
    Console& console;
    EngineJob job;
    uint32_t version;
    const McuInfo* const* rows; // the rows that identification detects among
    int32_t rowCount;
};

struct CliCommandRow {
    const char* word; // on the command line, case ignored
    CliCommand command;
    int operands; // 2: MEMORY FILE; 0: none; -1: any number of NAME=VALUE
    // Runs the command on an open bridge; returns the exit status (outcome.h).
    int (*run)(CommandContext& context, const CliArgs& args);
    const char* help; // the command's lines of the help text
};

extern const CliCommandRow kCliCommands[];
extern const int kCliCommandCount;

// The row of a parsed command; null for kCommandNone.
const CliCommandRow* FindCliCommand(CliCommand command);
