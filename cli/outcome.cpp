#include "outcome.h"

#include "commands.h"
#include "mcu_catalogue.h"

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

const char kNoBridgeText[] = "与KQ417设备失去连接";

namespace {

const char kHelpHead[] = "usage: morvane-cli [options] COMMAND [MEMORY] [FILE]\n"
                         "\n"
                         "Commands:\n";
const char kHelpTail[] =
    "FILE: Intel HEX (CR LF line ends) or raw binary, at most 1 MiB.\n"
    "\n"
    "Options:\n"
    "  -m, --mcu NAME     MEGA8 MEGA16 MEGA32 MEGA64 MEGA128 MEGA8515 MEGA8535 MEGA48\n"
    "                     MEGA88 MEGA168 AT89S51 AT89S52; default: detect an ATmega\n"
    "  -d, --device N     the bridge at index N (0..15); default: the first that opens\n"
    "  -s, --no-fast      bit-bang every transfer; default: the bridge's hardware\n"
    "                     serial stream for flash and EEPROM where the chip has it\n"
    "  -q, --quiet        no progress, only the outcome line\n"
    "  -f, --force        write fuse values that program RSTDISBL or DWEN or select\n"
    "                     the external clock (CKSEL=0000): after that, this\n"
    "                     programmer may no longer reach the chip\n"
    "  -h, --help         this text\n"
    "Ctrl+C stops a write, verify or read between pages.\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  no KQ417 bridge opened\n"
    "  2  identification failed: no MCU answered, wrong model, or not supported\n"
    "  3  file error: cannot open, wrong size, cannot read or write\n"
    "  4  bad HEX file\n"
    "  5  image larger than the chip's memory\n"
    "  6  bridge transfer failed\n"
    "  7  verify mismatch (also fuse bytes that read back otherwise)\n"
    "  8  stopped (Ctrl+C)\n"
    "  9  refused: a risky fuse value without --force, or a byte the model lacks\n"
    "  10 wrong command line\n";

} // namespace

std::string CliHelpText() {
    std::string text = kHelpHead;
    for (int k = 0; k < kCliCommandCount; ++k)
        text += kCliCommands[k].help;
    return text + kHelpTail;
}
