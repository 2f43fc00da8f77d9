// The console programmer's command line:
//   morvane-cli [options] COMMAND [MEMORY] [FILE] [then COMMAND ...]
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "config_bytes.h"
#include "image_file.h"
#include "production.h"

enum CliCommand : uint8_t {
    kCommandNone,
    kCommandWrite,
    kCommandVerify,
    kCommandRead,
    kCommandErase,
    kCommandReset,
    kCommandIdentify,
    kCommandFuses,
    kCommandProgram,
};

// One operation of the line: a command and its operands.
struct CliOperation {
    CliCommand command = kCommandNone;
    bool eeprom = false; // MEMORY: eeprom, else flash
    std::string file;    // FILE of write, verify and read, or the fuse command's ELF file
    // fuses NAME=VALUE: the bytes to set (ATmega), or the AT89S5x lock mode as "lock".
    bool set[kMegaByteCount] = {};
    uint8_t value[kMegaByteCount] = {};
    // fuses NAME=VALUE on a UPDI chip (-c updi): its fuses by the names of
    // its data sheet (WDTCFG ... BOOTEND, CODESIZE, BOOTSIZE), and "lock"
    // (LOCKBIT, or the AVR Dx's 4-byte key), in the order given; the chip
    // identified says which it has.
    std::vector<std::pair<std::string, uint32_t>> named;
};

// The options, and in the operation's fields the first operation.
struct CliArgs : CliOperation {
    ImageFormat format = kFormatAuto; // -F: the file's format; auto: by content or name
    const McuInfo* model = nullptr;   // the row asked for (mcu_catalogue_more.h); null: detect
    int32_t deviceIndex = -1;         // -1: the first bridge that opens
    bool fast = true;                 // the hardware serial stream where the bridge has it
    bool quiet = false;
    bool verbose = false; // per phase, its transfer path and bridge calls
    bool force = false;   // write risky fuse values
    // Before a chip erase that clears the EEPROM: read it, and write it back after.
    bool keepEeprom = false;
    bool help = false;
    bool version = false;
    // Hidden options of the build: --man[=en|zh] prints the manual page,
    // --bash-completion the completion script (man_page.h).
    enum class Generated {
        None,
        ManEnglish,
        ManChinese,
        BashCompletion
    } generated = Generated::None;

    // Every operation, in the order given (separated by "then"); the
    // operation's fields above hold the first.
    std::vector<CliOperation> operations;
    bool rewrite = false; // write flash and EEPROM even where they hold the file's bytes
    bool line = false;    // chip after chip until Ctrl+C
    SerialPlan serial;    // --serial ...: a number into each chip's EEPROM (with --line)
    std::string logPath;  // --log: one record per chip (with --line)
    // --bridges: the job on each of these bridges (allBridges: on every one that opens).
    std::vector<int32_t> bridges;
    bool allBridges = false;
    // -P PORT: the chip on a serial line instead of a bridge, through the
    // protocol of -c (updi, arduino, wiring) at -b BAUD (0: the protocol's default).
    std::string port;
    const IspProtocol* protocol = nullptr;
    uint32_t baud = 0;
};

// The baud rate a serial protocol starts at where -b names none.
constexpr uint32_t kDefaultSerialBaud = 115200;

// The arguments of one operation: the options of args, the command of op.
CliArgs ArgsOfOperation(const CliArgs& args, const CliOperation& op);

// Parses argv[1..argc-1]. False with a one-line reason in *error for a line
// that names no command, an unknown option, command, memory or MCU, a value
// out of range, a missing or extra argument, an empty operation around
// "then", EEPROM of an AT89S5x, a read into an ELF file, or line options
// without --line.
bool ParseCliArgs(int argc, const char* const* argv, CliArgs* args, std::string* error);
