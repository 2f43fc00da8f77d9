// The console programmer's outcomes: one exit status per class, and the help
// text that lists them.
#pragma once

#include <cstdint>
#include <string>

#include "cli_language.h"

enum CliExit : int {
    kExitOk = 0,
    kExitNoBridge = 1, // no KQ417 found
    kExitIdentify = 2, // no MCU answered, wrong model, model not supported
    kExitFile = 3,     // the file could not be opened, had a wrong size, or failed to read or write
    kExitBadHex = 4,   // the HEX text was refused
    kExitTooLarge = 5, // the image is larger than the chip's memory
    kExitTransfer = 6, // a bridge transfer failed
    kExitVerify = 7,   // the chip differs from the file (or from the fuse values written)
    kExitStopped = 8,  // stopped by Ctrl+C
    kExitRefused = 9,  // a fuse value refused (see --force)
    kExitUsage = 10,   // the command line is wrong
    kExitLocked = 11,  // the chip's lock bits disable reading (or EEPROM programming)
    kExitBridgeHeld = 12, // the bridge is held by another program: nothing was sent to the target
};

// The exit status of an engine result code (a production line's identification
// codes too).
CliExit ExitOfResult(uint8_t code);

// The help text (--help) in a language: the commands' lines from their
// table, the options and the exit statuses.
std::string CliHelpText(CliLanguage language);
