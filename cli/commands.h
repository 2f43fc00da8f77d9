// morvane-cli's commands: one table that the command line's parser, the
// runner's dispatch and the help text all read.
#pragma once

#include <cstdint>
#include <string>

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
    // The chip has been identified in this run (job.model names it): the
    // operations after the first skip identification.
    bool identified = false;
    // What the last operation did beyond its outcome ("unchanged", "4 bytes
    // written"), for the production log.
    std::string note;
    // A step that program runs after the memories and before the fuse and
    // lock bytes (a production line's serial number); its exit status.
    int (*beforeConfig)(void* context) = nullptr;
    void* beforeConfigContext = nullptr;
    // The serial port the chip is on (-P); null: the bridge named by job.device.
    const char* port = nullptr;
};

struct CliCommandRow {
    const char* word; // on the command line, case ignored
    CliCommand command;
    int operands; // 2: MEMORY FILE; 0: none; -1: any number of NAME=VALUE
    // Runs the command on an open bridge; returns the exit status (outcome.h).
    int (*run)(CommandContext& context, const CliArgs& args);
    const char* help;        // the command's lines of the help text
    const char* helpChinese; // and in the Chinese help
};

extern const CliCommandRow kCliCommands[];
extern const int kCliCommandCount;

// The one road of every write into the flash or the EEPROM (write, program,
// a production line's serial number): identification; the hardware stream
// proven on the chip before data goes through it; the lock bits looked at
// before an EEPROM write; a stop looked at before anything changes. The flash:
// left as it is when the whole chip holds what erase and write would leave,
// else the EEPROM's fate said or kept (args.keepEeprom) before the chip erase,
// the pages, and the read-back. The EEPROM (at address first): the bytes that
// differ (all with args.rewrite), read back. With the outcome line; the exit
// status.
int WriteMemory(CommandContext& context, const CliArgs& args, bool eeprom, const uint8_t* data,
                uint32_t count, uint32_t first = 0);
// WriteMemory with the options' defaults but rewrite.
int WriteOnlyChanges(CommandContext& context, bool eeprom, const uint8_t* data, uint32_t count,
                     bool rewrite, uint32_t first = 0);

// Writes what a program file holds into the chip (identified first where it
// is not yet): flash, EEPROM,
// then the fuse bytes through the guard and the read-back, the lock byte
// last; the first failure ends it. The exit status.
struct ChipContents;
int ProgramChipContents(CommandContext& context, const CliArgs& args, const ChipContents& contents);

// The row of a parsed command; null for kCommandNone.
const CliCommandRow* FindCliCommand(CliCommand command);
