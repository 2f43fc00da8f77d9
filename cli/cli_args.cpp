#include "cli_args.h"

#include <cstring>

#include "cli_files.h"
#include "commands.h"
#include "file_formats.h"
#include "fuse_rules.h"
#include "mcu_catalogue.h"
#include "mcu_catalogue_more.h"
#include "serial_isp.h"
#include "protocols/updi.h"

namespace {

bool SameWord(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return *a == *b;
}

int DigitValue(char c, int base) {
    int digit = 16;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    return digit < base ? digit : -1;
}

// A whole number within 0..max: decimal, or hexadecimal after 0x. Nothing
// else is taken: no sign, no blank, and no decimal with a leading zero (010,
// which C would read as octal 8, is refused rather than guessed).
bool ParseNumber(const char* text, long max, long* value) {
    if (text == nullptr || *text == '\0') return false;
    int base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
        if (*text == '\0') return false;
    } else if (text[0] == '0' && text[1] != '\0') {
        return false;
    }
    long parsed = 0;
    for (; *text != '\0'; ++text) {
        const int digit = DigitValue(*text, base);
        if (digit < 0) return false;
        parsed = parsed * base + digit;
        if (parsed > max) return false;
    }
    *value = parsed;
    return true;
}

bool Fail(std::string* error, const std::string& reason) {
    *error = reason;
    return false;
}

bool ParseAssignment(const char* text, CliArgs* args, std::string* error) {
    const char* equals = std::strchr(text, '=');
    if (equals == nullptr) return Fail(error, std::string("expected NAME=VALUE: ") + text);
    const std::string name(text, static_cast<size_t>(equals - text));
    for (int byte = 0; byte < kMegaByteCount; ++byte) {
        if (!SameWord(name.c_str(), kMegaByteWords[byte])) continue;
        long value = 0;
        if (!ParseNumber(equals + 1, 0xFF, &value))
            return Fail(error, std::string("not a byte value: ") + text);
        args->set[byte] = true;
        args->value[byte] = static_cast<uint8_t>(value);
        return true;
    }
    return Fail(error, "unknown byte " + name + " (lock, ext, high or low)");
}

bool IsAt89(const McuInfo* model) {
    return model != nullptr && model->family == kFamilyAt89;
}

constexpr int kMaxOperands = 64;

// --NAME VALUE or --NAME=VALUE, only that exact name.
bool LongValue(const char* arg, const char* name, int argc, const char* const* argv, int* i,
               const char** value) {
    const size_t length = std::strlen(name);
    if (std::strncmp(arg, name, length) != 0) return false;
    if (arg[length] == '=') {
        *value = arg + length + 1;
        return true;
    }
    if (arg[length] != '\0') return false;
    *value = *i + 1 < argc ? argv[++*i] : nullptr;
    return true;
}

// A decimal or 0x number of up to 64 bits.
bool ParseWide(const char* text, unsigned long long* value) {
    if (text == nullptr || *text == '\0') return false;
    unsigned base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
        if (*text == '\0') return false;
    } else if (text[0] == '0' && text[1] != '\0') {
        return false; // 010 is neither guessed octal nor taken as decimal
    }
    unsigned long long parsed = 0;
    for (; *text != '\0'; ++text) {
        const int digit = DigitValue(*text, static_cast<int>(base));
        if (digit < 0 || parsed > (~0ULL - static_cast<unsigned>(digit)) / base) return false;
        parsed = parsed * base + static_cast<unsigned>(digit);
    }
    *value = parsed;
    return true;
}

// The names a UPDI chip's fuses and lock go by, in any of the families.
const char* const kUpdiSettingNames[] = {"WDTCFG",  "BODCFG",  "OSCCFG", "TCD0CFG",
                                         "SYSCFG0", "SYSCFG1", "APPEND", "BOOTEND",
                                         "CODESIZE", "BOOTSIZE", "lock"};

// NAME=VALUE of a UPDI chip: a fuse byte, or the lock (up to 32 bits: the Dx's key).
bool ParseUpdiAssignment(const char* text, CliOperation* op, std::string* error) {
    const char* equals = std::strchr(text, '=');
    const std::string name(text, static_cast<size_t>(equals - text));
    for (const char* known : kUpdiSettingNames) {
        if (!SameWord(name.c_str(), known)) continue;
        const bool lock = SameWord(known, "lock");
        unsigned long long value = 0;
        if (!ParseWide(equals + 1, &value) || value > (lock ? 0xFFFFFFFFull : 0xFFull))
            return Fail(error, std::string("not a byte value: ") + text);
        for (const auto& given : op->named)
            if (SameWord(given.first.c_str(), known))
                return Fail(error, std::string("given twice: ") + known);
        op->named.emplace_back(known, static_cast<uint32_t>(value));
        return true;
    }
    return Fail(error, "unknown fuse " + name +
                           " (WDTCFG, BODCFG, OSCCFG, TCD0CFG, SYSCFG0, SYSCFG1, APPEND, "
                           "BOOTEND, CODESIZE, BOOTSIZE or lock)");
}


// "all", or bridge indexes separated by commas, each once.
bool ParseBridges(const char* text, CliArgs* args) {
    if (text == nullptr || *text == '\0') return false;
    args->bridges.clear();
    if (SameWord(text, "all")) {
        args->allBridges = true;
        return true;
    }
    std::string list = text;
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        const std::string word = list.substr(start, comma - start);
        long index = 0;
        if (!ParseNumber(word.c_str(), 15, &index)) return false;
        for (int32_t seen : args->bridges)
            if (seen == index) return false;
        args->bridges.push_back(static_cast<int32_t>(index));
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

// Whether the line names a serial protocol (-c, --protocol), whose chips -m
// names among its own rows.
bool SerialProtocolNamed(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "-c", 2) == 0 || std::strncmp(argv[i], "--protocol", 10) == 0)
            return true;
    return false;
}

// The options into *args, the other words into operands.
bool ParseOptions(int argc, const char* const* argv, CliArgs* args, const char** operands,
                  int* operandTotal, std::string* error) {
    int operandCount = 0;
    const char* mcuName = nullptr;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (optionsEnded || arg[0] != '-' || arg[1] == '\0') {
            if (operandCount == kMaxOperands) return Fail(error, "too many arguments");
            operands[operandCount++] = arg;
            continue;
        }
        // -mNAME, -m NAME, --mcu NAME, --mcu=NAME
        auto valueOf = [&](const char* shortName, const char* longName,
                           const char** value) -> bool {
            const size_t longLength = std::strlen(longName);
            if (arg[1] == shortName[1]) {
                *value = arg[2] ? arg + 2 : (i + 1 < argc ? argv[++i] : nullptr);
                return true;
            }
            if (std::strncmp(arg, longName, longLength) != 0) return false;
            if (arg[longLength] == '=') {
                *value = arg + longLength + 1;
                return true;
            }
            if (arg[longLength] != '\0') return false;
            *value = i + 1 < argc ? argv[++i] : nullptr;
            return true;
        };
        const char* value = nullptr;
        if (std::strcmp(arg, "--") == 0) {
            optionsEnded = true;
        } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            args->help = true;
        } else if (std::strcmp(arg, "--version") == 0) {
            args->version = true;
        } else if (std::strcmp(arg, "--man") == 0 || std::strcmp(arg, "--man=en") == 0) {
            args->generated = CliArgs::Generated::ManEnglish;
        } else if (std::strcmp(arg, "--man=zh") == 0) {
            args->generated = CliArgs::Generated::ManChinese;
        } else if (std::strcmp(arg, "--bash-completion") == 0) {
            args->generated = CliArgs::Generated::BashCompletion;
        } else if (std::strcmp(arg, "-q") == 0 || std::strcmp(arg, "--quiet") == 0) {
            args->quiet = true;
        } else if (std::strcmp(arg, "-s") == 0 || std::strcmp(arg, "--no-fast") == 0) {
            args->fast = false;
        } else if (std::strcmp(arg, "-f") == 0 || std::strcmp(arg, "--force") == 0) {
            args->force = true;
        } else if (std::strcmp(arg, "--rewrite") == 0) {
            args->rewrite = true;
        } else if (std::strcmp(arg, "--line") == 0) {
            args->line = true;
        } else if (LongValue(arg, "--serial", argc, argv, &i, &value)) {
            unsigned long long start = 0;
            if (!ParseWide(value, &start)) return Fail(error, "--serial needs a number");
            args->serial.enabled = true;
            args->serial.start = start;
        } else if (std::strcmp(arg, "--serial-restart") == 0) {
            args->serial.restart = true;
        } else if (std::strcmp(arg, "--serial-new-only") == 0) {
            args->serial.newOnly = true;
        } else if (LongValue(arg, "--serial-step", argc, argv, &i, &value)) {
            unsigned long long step = 0;
            if (!ParseWide(value, &step) || step == 0)
                return Fail(error, "--serial-step needs a number above 0");
            args->serial.step = step;
        } else if (LongValue(arg, "--serial-address", argc, argv, &i, &value)) {
            long address = 0;
            if (!ParseNumber(value, 0xFFFF, &address))
                return Fail(error, "--serial-address needs an EEPROM address");
            args->serial.address = static_cast<uint32_t>(address);
        } else if (LongValue(arg, "--serial-width", argc, argv, &i, &value)) {
            long width = 0;
            if (!ParseNumber(value, 8, &width) || width == 0)
                return Fail(error, "--serial-width needs 1..8 bytes");
            args->serial.width = static_cast<uint32_t>(width);
        } else if (LongValue(arg, "--serial-order", argc, argv, &i, &value)) {
            if (value != nullptr && SameWord(value, "be"))
                args->serial.bigEndian = true;
            else if (value != nullptr && SameWord(value, "le"))
                args->serial.bigEndian = false;
            else
                return Fail(error, "--serial-order takes le or be");
        } else if (LongValue(arg, "--log", argc, argv, &i, &value)) {
            if (value == nullptr || *value == '\0') return Fail(error, "--log needs a file");
            args->logPath = value;
        } else if (LongValue(arg, "--bridges", argc, argv, &i, &value)) {
            if (!ParseBridges(value, args)) return Fail(error, "--bridges needs all or N,N,...");
        } else if (std::strcmp(arg, "-v") == 0 || std::strcmp(arg, "--verbose") == 0) {
            args->verbose = true;
        } else if (std::strcmp(arg, "--keep-eeprom") == 0) {
            args->keepEeprom = true;
        } else if (valueOf("-m", "--mcu", &value)) {
            if (value == nullptr) return Fail(error, "--mcu needs a name");
            // A serial protocol's chips are its own rows: named once -c is known.
            mcuName = value;
            const McuInfo* model = FindMcuByName(value);
            if (model == nullptr && !SerialProtocolNamed(argc, argv))
                return Fail(error, std::string("unknown MCU: ") + value);
            // Automatic detection has no row of its own here.
            args->model = model == &kMcuList[kMcuAuto] ? nullptr : model;
        } else if (valueOf("-P", "--port", &value)) {
            if (value == nullptr || *value == '\0') return Fail(error, "--port needs a serial port");
            args->port = value;
        } else if (valueOf("-b", "--baud", &value)) {
            long baud = 0;
            if (!ParseNumber(value, 4000000, &baud) || baud < 300)
                return Fail(error, "--baud needs a baud rate 300..4000000");
            args->baud = static_cast<uint32_t>(baud);
        } else if (valueOf("-c", "--protocol", &value)) {
            if (value != nullptr && SameWord(value, "updi"))
                args->protocol = &kUpdiProtocol;
            else if (value != nullptr && SameWord(value, "arduino"))
                args->protocol = &kStk500Protocol;
            else if (value != nullptr && (SameWord(value, "wiring") || SameWord(value, "stk500v2")))
                args->protocol = &kStk500v2Protocol;
            else
                return Fail(error, "--protocol takes updi, arduino or wiring");
        } else if (valueOf("-F", "--format", &value)) {
            const FileFormatRow* row = FileFormatNamed(value);
            if (row == nullptr) return Fail(error, "--format needs " + FileFormatNames());
            args->format = row->format;
        } else if (valueOf("-d", "--device", &value)) {
            long index = 0;
            if (!ParseNumber(value, 15, &index))
                return Fail(error, "--device needs a bridge index 0..15");
            args->deviceIndex = static_cast<int32_t>(index);
        } else {
            return Fail(error, std::string("unknown option: ") + arg);
        }
    }
    *operandTotal = operandCount;
    if (args->protocol != nullptr && mcuName != nullptr) {
        args->model = FindSerialProtocolRow(*args->protocol, mcuName);
        if (args->model == nullptr)
            return Fail(error, std::string("unknown MCU: ") + mcuName + " (not among the " +
                                   args->protocol->name + " chips)");
    }
    return true;
}

// COMMAND [MEMORY] [FILE], or the fuse command's assignments.
bool ParseOperation(const char* const* operands, int operandCount, CliArgs* args,
                    std::string* error) {
    if (operandCount == 0) return Fail(error, "no command");

    const CliCommandRow* command = nullptr;
    for (int k = 0; k < kCliCommandCount; ++k)
        if (SameWord(operands[0], kCliCommands[k].word)) command = &kCliCommands[k];
    if (command == nullptr) return Fail(error, std::string("unknown command: ") + operands[0]);
    args->command = command->command;

    if (command->operands == -1) {
        // Assignments, and at most one ELF file whose fuse and lock bytes they override.
        for (int k = 1; k < operandCount; ++k) {
            if (std::strchr(operands[k], '=') != nullptr) continue;
            for (int byte = 0; byte < kMegaByteCount; ++byte)
                if (SameWord(operands[k], kMegaByteWords[byte]))
                    return Fail(error, std::string("expected NAME=VALUE: ") + operands[k]);
            if (!args->file.empty()) return Fail(error, "fuses takes one file");
            args->file = operands[k];
        }
        const bool updi = args->protocol == &kUpdiProtocol;
        for (int k = 1; k < operandCount; ++k)
            if (std::strchr(operands[k], '=') != nullptr &&
                !(updi ? ParseUpdiAssignment(operands[k], args, error)
                       : ParseAssignment(operands[k], args, error)))
                return false;
        if (IsAt89(args->model)) {
            if (!args->file.empty())
                return Fail(error, "an AT89S5x takes no fuse file, only lock=0..3");
            for (int byte = 0; byte < kMegaByteCount; ++byte)
                if (args->set[byte] && (byte != kMegaLock || args->value[byte] > 3))
                    return Fail(error, "an AT89S5x takes only lock=0..3 (its lock mode)");
        }
        return true;
    }
    if (command->operands == 1) {
        if (operandCount != 2) return Fail(error, std::string(command->word) + " needs FILE");
        args->file = operands[1];
        return true;
    }
    const std::string word = command->word;
    if (operandCount - 1 > command->operands)
        return Fail(error, word + ": extra argument: " + operands[command->operands + 1]);
    if (operandCount - 1 < command->operands)
        return Fail(error, word + " needs MEMORY (flash or eeprom) and FILE");
    if (command->operands == 2) {
        const auto isMemory = [](const char* text) {
            return SameWord(text, "flash") || SameWord(text, "eeprom");
        };
        if (!isMemory(operands[1]) && isMemory(operands[2]))
            return Fail(error, word + ": MEMORY before FILE: " + word + " " + operands[2] + " " +
                                   operands[1]);
        if (SameWord(operands[1], "eeprom"))
            args->eeprom = true;
        else if (!SameWord(operands[1], "flash"))
            return Fail(error,
                        std::string("unknown memory: ") + operands[1] + " (flash or eeprom)");
        if (args->eeprom && IsAt89(args->model))
            return Fail(error, std::string(args->model->name) + " has no EEPROM");
        args->file = operands[2];
        const FileFormatRow* out = FindFileFormat(
            args->format != kFormatAuto ? args->format : FormatOfName(args->file.c_str()));
        if (args->command == kCommandRead && out != nullptr && out->write == nullptr)
            return Fail(error,
                        "ELF files are read, not written (a name ending in .hex, .srec or .bin)");
    }
    return true;
}

// The operations, separated by the word "then".
bool ParseOperations(const char* const* operands, int operandCount, CliArgs* args,
                     std::string* error) {
    if (operandCount == 0) return Fail(error, "no command");
    const CliArgs options = *args;
    for (int begin = 0; begin <= operandCount;) {
        int end = begin;
        while (end < operandCount && !SameWord(operands[end], "then"))
            ++end;
        if (end == begin) return Fail(error, "\"then\" needs an operation on either side");
        CliArgs one = options;
        if (!ParseOperation(operands + begin, end - begin, &one, error)) return false;
        args->operations.push_back(one);
        begin = end + 1;
    }
    *args = ArgsOfOperation(*args, args->operations.front());
    return true;
}

} // namespace

CliArgs ArgsOfOperation(const CliArgs& args, const CliOperation& op) {
    CliArgs one = args;
    static_cast<CliOperation&>(one) = op;
    return one;
}

bool ParseCliArgs(int argc, const char* const* argv, CliArgs* args, std::string* error) {
    *args = CliArgs();
    const char* operands[kMaxOperands];
    int operandCount = 0;
    if (!ParseOptions(argc, argv, args, operands, &operandCount, error)) return false;
    if (args->help || args->version || args->generated != CliArgs::Generated::None) return true;
    if ((args->serial.enabled || !args->logPath.empty()) && !args->line)
        return Fail(error, "--serial and --log go with --line");
    if ((args->serial.restart || args->serial.newOnly) && !args->serial.enabled)
        return Fail(error, "--serial-restart and --serial-new-only go with --serial");
    if ((args->allBridges || !args->bridges.empty()) && args->deviceIndex >= 0)
        return Fail(error, "--bridges and --device exclude each other");
    if (!args->port.empty() && args->protocol == nullptr)
        return Fail(error, "--port needs --protocol updi, arduino or wiring");
    // A rate that no UPDI clock takes is refused before the port is opened.
    if (args->protocol == &kUpdiProtocol && args->baud != 0 && UpdiClockMHzForBaud(args->baud) == 0)
        return Fail(error, "--baud " + std::to_string(args->baud) +
                               ": above what the UPDI takes at its fastest clock (921600)");
    if (args->port.empty() && (args->protocol != nullptr || args->baud != 0))
        return Fail(error, "--protocol and --baud go with --port");
    if (!args->port.empty() &&
        (args->line || args->allBridges || !args->bridges.empty() || args->deviceIndex >= 0))
        return Fail(error, "--port takes no bridge: not with --line, --bridges or --device");
    return ParseOperations(operands, operandCount, args, error);
}
