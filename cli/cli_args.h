// The console programmer's command line:
//   morvane-cli [options] COMMAND [MEMORY] [FILE]
#pragma once

#include <cstdint>
#include <string>

#include "config_bytes.h"

enum CliCommand : uint8_t {
    kCommandNone,
    kCommandWrite,
    kCommandVerify,
    kCommandRead,
    kCommandErase,
    kCommandReset,
    kCommandIdentify,
    kCommandFuses,
};

struct CliArgs {
    CliCommand command = kCommandNone;
    bool eeprom = false;      // MEMORY: eeprom, else flash
    std::string file;         // FILE of write, verify and read
    int32_t mcuIndex = 0;     // the MCU list's index; 0 detects an ATmega
    int32_t deviceIndex = -1; // -1: the first bridge that opens
    bool fast = true;         // the hardware serial stream where the bridge has it
    bool quiet = false;
    bool force = false; // write risky fuse values
    bool help = false;
    bool version = false;
    // fuses NAME=VALUE: the bytes to set (ATmega), or the AT89S5x lock mode as "lock".
    bool set[kMegaByteCount] = {};
    uint8_t value[kMegaByteCount] = {};
};

// Parses argv[1..argc-1]. False with a one-line reason in *error for a line
// that names no command, an unknown option, command, memory or MCU, a value
// out of range, a missing or extra argument, or EEPROM of an AT89S5x.
bool ParseCliArgs(int argc, const char* const* argv, CliArgs* args, std::string* error);

// The MCU list's index of a name, case ignored ("auto" names index 0 too); -1 if none.
int32_t McuIndexOfName(const char* name);
