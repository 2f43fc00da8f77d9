#include "cli_args.h"

#include <cstdlib>
#include <cstring>

#include "cli_files.h"
#include "commands.h"
#include "fuse_rules.h"
#include "mcu_catalogue.h"
#include "mcu_catalogue_more.h"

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

// A whole decimal or 0x-hexadecimal number within 0..max.
bool ParseNumber(const char* text, long max, long* value) {
    if (text == nullptr || *text == '\0' || *text == '-' || *text == '+') return false;
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 0);
    if (*end != '\0' || parsed < 0 || parsed > max) return false;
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

// The options into *args, the other words into operands.
bool ParseOptions(int argc, const char* const* argv, CliArgs* args, const char** operands,
                  int* operandTotal, std::string* error) {
    int operandCount = 0;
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
        } else if (std::strcmp(arg, "-q") == 0 || std::strcmp(arg, "--quiet") == 0) {
            args->quiet = true;
        } else if (std::strcmp(arg, "-s") == 0 || std::strcmp(arg, "--no-fast") == 0) {
            args->fast = false;
        } else if (std::strcmp(arg, "-f") == 0 || std::strcmp(arg, "--force") == 0) {
            args->force = true;
        } else if (valueOf("-m", "--mcu", &value)) {
            if (value == nullptr) return Fail(error, "--mcu needs a name");
            const McuInfo* model = FindMcuByName(value);
            if (model == nullptr) return Fail(error, std::string("unknown MCU: ") + value);
            // Automatic detection has no row of its own here.
            args->model = model == &kMcuList[kMcuAuto] ? nullptr : model;
        } else if (valueOf("-F", "--format", &value)) {
            static const struct {
                const char* word;
                ImageFormat format;
            } kFormats[] = {{"ihex", kFormatIhex},
                            {"srec", kFormatSrec},
                            {"elf", kFormatElf},
                            {"raw", kFormatRaw}};
            args->format = kFormatAuto;
            for (const auto& format : kFormats)
                if (value != nullptr && SameWord(value, format.word)) args->format = format.format;
            if (args->format == kFormatAuto)
                return Fail(error, "--format needs ihex, srec, elf or raw");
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
    return true;
}

// COMMAND [MEMORY] [FILE], or the fuse command's assignments.
bool ParseOperands(const char* const* operands, int operandCount, CliArgs* args,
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
        for (int k = 1; k < operandCount; ++k)
            if (std::strchr(operands[k], '=') != nullptr &&
                !ParseAssignment(operands[k], args, error))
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
    if (operandCount - 1 != command->operands)
        return Fail(error,
                    command->operands == 0
                        ? std::string(command->word) + " takes no further argument"
                        : std::string(command->word) + " needs MEMORY (flash or eeprom) and FILE");
    if (command->operands == 2) {
        if (SameWord(operands[1], "eeprom"))
            args->eeprom = true;
        else if (!SameWord(operands[1], "flash"))
            return Fail(error,
                        std::string("unknown memory: ") + operands[1] + " (flash or eeprom)");
        if (args->eeprom && IsAt89(args->model))
            return Fail(error, std::string(args->model->name) + " has no EEPROM");
        args->file = operands[2];
        const bool elfOut =
            args->format == kFormatElf ||
            (args->format == kFormatAuto && FormatOfName(args->file.c_str()) == kFormatElf);
        if (args->command == kCommandRead && elfOut)
            return Fail(error,
                        "ELF files are read, not written (a name ending in .hex, .srec or .bin)");
    }
    return true;
}

} // namespace

bool ParseCliArgs(int argc, const char* const* argv, CliArgs* args, std::string* error) {
    *args = CliArgs();
    const char* operands[kMaxOperands];
    int operandCount = 0;
    if (!ParseOptions(argc, argv, args, operands, &operandCount, error)) return false;
    if (args->help || args->version) return true;
    return ParseOperands(operands, operandCount, args, error);
}
