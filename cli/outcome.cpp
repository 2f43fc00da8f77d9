#include "outcome.h"

#include <cstddef>

#include "commands.h"
#include "file_formats.h"
#include "mcu_catalogue.h"
#include "mcu_catalogue_more.h"

CliExit ExitOfResult(uint8_t code) {
    switch (code) {
    case kResultOk:
        return kExitOk;
    case kResultWrongModel:
    case kResultUnsupported:
    case kResultNoAnswer:
        return kExitIdentify;
    case kResultStopped:
        return kExitStopped;
    case kResultTooLarge:
        return kExitTooLarge;
    case kResultVerifyFailed:
        return kExitVerify;
    default:
        return kExitTransfer;
    }
}

namespace {

const char kHelpHead[] = "usage: morvane-cli [options] COMMAND [MEMORY] [FILE] [then COMMAND ...]\n"
                         "\n"
                         "Commands (several, joined by the word then, run in order after one\n"
                         "identification; the first that fails ends the run with its status):\n";
const char kHelpFileEnd[] = "\n"
                            "Options:\n";
// The --mcu line: the catalogue's models, wrapped at kHelpColumns: MORVANE's
// list, the further rows, the A versions of MORVANE's rows.
const char kHelpMcuOption[] = "  -m, --mcu NAME     ";
const char kHelpMcuAliases[] = "(as MEGA8 MEGA16 MEGA32);";
const char kHelpMcuNotes[] = "case ignored; also the part names (ATmega16) and the short forms "
                             "(m328p, t85); default: detect any of these ATmega and ATtiny models";
constexpr size_t kHelpColumns = 80;
const char kHelpTail[] =
    "  -d, --device N     the bridge at index N (0..15); default: the first that opens\n"
    "  -s, --no-fast      bit-bang every transfer. By default an ATmega's flash and\n"
    "                     EEPROM go through the bridge's hardware serial stream where\n"
    "                     the bridge has it and a proof on the chip shows that the\n"
    "                     stream reaches it intact; a chip whose own clock is too slow\n"
    "                     for the stream (a new ATmega runs at 1 MHz) is bit-banged,\n"
    "                     with a line that says so. -s skips the proof and the stream\n"
    "  -F, --format FMT   ";
// After the formats' names.
const char kHelpTailAfterFormats[] =
    ": FILE's format, whatever its\n"
    "                     content or name\n"
    "      --keep-eeprom  before a chip erase that clears the EEPROM (EESAVE not\n"
    "                     programmed), read the EEPROM, and write it back after it\n"
    "  -q, --quiet        no steps and no progress: warnings and the outcome line\n"
    "  -v, --verbose      per phase, the path of its transfers (hardware stream or\n"
    "                     bit-banged) and the bridge library calls it made\n"
    "  -f, --force        write fuse values that program RSTDISBL or DWEN or select\n"
    "                     the external clock (CKSEL=0000; ATtiny13A CKSEL=00), a\n"
    "                     clock of 500 kHz or less (CKDIV8 counted; a crystal range\n"
    "                     by its lower end), a reserved value or a clock source that\n"
    "                     needs a part a board may lack: after that, this\n"
    "                     programmer may no longer reach the chip; also program\n"
    "                     an ELF file that names another MCU than the chip's\n"
    "  --rewrite          write flash and EEPROM even where they hold the file's bytes\n"
    "  --line             a production line: wait for a chip, run the commands, one\n"
    "                     line per chip, wait until it is taken out; Ctrl+C ends it\n"
    "                     with a summary (status: 0, or the last failed chip's)\n"
    "  --serial START     with --line: a number into each chip's EEPROM, START and\n"
    "                     on, each given once (a failed chip's is not given again);\n"
    "                     --serial-step N (1), --serial-address A (0),\n"
    "                     --serial-width W (4 bytes), --serial-order le|be (le);\n"
    "                     read back at the end of each chip's run\n"
    "  --serial-restart   start at START even where the log holds higher numbers\n"
    "                     (numbers then repeat)\n"
    "  --serial-new-only  refuse a chip that holds a number at the serial's address\n"
    "                     already (else its record names that number)\n"
    "  --log FILE         with --line: one JSON line per chip, appended and flushed;\n"
    "                     a number is logged as taken before it is written, and a\n"
    "                     line goes on after the highest number its log holds\n"
    "  --bridges LIST     the same job on bridges N,N,... or all that open, one\n"
    "                     process each; status: the highest of theirs\n"
    "  -h, --help         this text\n"
    "      --version      the version number\n"
    "Numbers are decimal or 0x hexadecimal (a leading 0, as in 010, is refused).\n"
    "Ctrl+C stops the job: before the chip erase, the chip is left as it was; after\n"
    "it, between pages (flash) or bytes (EEPROM); also the wait for standard input.\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  no KQ417 bridge found\n"
    "  2  identification failed: no MCU answered, wrong model, or not supported;\n"
    "     also an ELF file built for another MCU (without --force)\n"
    "  3  file error: cannot open, wrong size, cannot read or write\n"
    "  4  bad HEX, S-record or ELF file\n"
    "  5  image larger than the chip's memory\n"
    "  6  bridge transfer failed\n"
    "  7  verify mismatch (also fuse bytes that read back otherwise)\n"
    "  8  stopped (Ctrl+C)\n"
    "  9  refused: a risky fuse value without --force, or a byte the model lacks\n"
    "  10 wrong command line\n"
    "  11 refused: the chip's lock bits disable reading and verifying (read,\n"
    "     verify; write eeprom also where they disable programming); only a chip\n"
    "     erase clears them\n"
    "  12 the bridge is held by another program; nothing was sent to the target\n";

std::string McuOptionLines() {
    std::string words;
    for (int32_t index = kMcuAuto + 1; index < kMcuCount; ++index)
        words += std::string(kMcuList[index].name) + " ";
    for (int32_t k = 0; k < kMcuMoreCount; ++k)
        words += std::string(kMcuMore[k].name) + " ";
    for (int32_t k = 0; k < kMcuAliasCount; ++k)
        words += std::string(kMcuAliases[k].name) + " ";
    words += std::string(kHelpMcuAliases) + " " + kHelpMcuNotes;
    const std::string indent(sizeof(kHelpMcuOption) - 1, ' ');
    std::string text = kHelpMcuOption, line;
    size_t start = 0;
    while (start < words.size()) {
        size_t end = words.find(' ', start);
        if (end == std::string::npos) end = words.size();
        const std::string word = words.substr(start, end - start);
        if (!line.empty() && indent.size() + line.size() + 1 + word.size() > kHelpColumns) {
            text += line + "\n" + indent;
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    return text + line + "\n";
}

} // namespace

std::string CliHelpText() {
    std::string text = kHelpHead;
    for (int k = 0; k < kCliCommandCount; ++k)
        text += kCliCommands[k].help;
    return text + FileFormatHelp() + kHelpFileEnd + McuOptionLines() + kHelpTail +
           FileFormatNames() + kHelpTailAfterFormats;
}
