// The console programmer's command line:
//   morvane-cli [options] COMMAND [MEMORY] [FILE]
#pragma once

#include <cstdint>
#include <string>

#include "config_bytes.h"
#include "image_file.h"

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
    bool eeprom = false; // MEMORY: eeprom, else flash
    std::string file;    // FILE of write, verify and read, or the fuse command's ELF file
    ImageFormat format = kFormatAuto; // -F: the file's format; auto: by content or name
    const McuInfo* model = nullptr;   // the row asked for (mcu_catalogue_more.h); null: detect
    int32_t deviceIndex = -1;         // -1: the first bridge that opens
    bool fast = true;                 // the hardware serial stream where the bridge has it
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
// out of range, a missing or extra argument, EEPROM of an AT89S5x, or a read
// into an ELF file.
bool ParseCliArgs(int argc, const char* const* argv, CliArgs* args, std::string* error);
