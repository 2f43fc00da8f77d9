#include "line_run.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "bridge_open.h"
#include "child_process.h"
#include "cli_language.h"
#include "host_wait.h"
#include "identify.h"
#include "outcome.h"
#include "production.h"
#include "chip_contents.h"
#include "memory_read.h"
#include "config_bytes.h"
#include "program_files.h"
#include "image_load.h"
#include "cli_texts.h"
#include "texts.h"

namespace {

const char* OperationWord(const CliOperation& op) {
    switch (op.command) {
    case kCommandWrite:
        return op.eeprom ? "write eeprom" : "write flash";
    case kCommandVerify:
        return op.eeprom ? "verify eeprom" : "verify flash";
    case kCommandRead:
        return op.eeprom ? "read eeprom" : "read flash";
    case kCommandErase:
        return "erase";
    case kCommandReset:
        return "reset";
    case kCommandIdentify:
        return "identify";
    case kCommandFuses:
        return "fuses";
    case kCommandProgram:
        return "program";
    case kCommandNone:
        break;
    }
    return "?";
}

int RunOne(CommandContext& context, const CliArgs& args, const CliOperation& op) {
    const CliCommandRow* command = FindCliCommand(op.command);
    if (command == nullptr) return kExitUsage;
    context.note.clear();
    return command->run(context, ArgsOfOperation(args, op));
}

// Where the serial number goes: before the first operation that writes fuse
// or lock bytes (a program operation: inside it, after its EEPROM), after the
// last operation when none does.
size_t SerialPosition(const CliArgs& args) {
    for (size_t k = 0; k < args.operations.size(); ++k)
        if (args.operations[k].command == kCommandFuses ||
            args.operations[k].command == kCommandProgram)
            return k;
    return args.operations.size();
}

std::string HexAddress(uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%X", address);
    return text;
}

std::string SerialRange(const SerialPlan& plan) {
    return HexAddress(plan.address) + ".." + HexAddress(plan.address + plan.width - 1);
}

std::string HexBytes(const uint8_t* bytes, uint32_t n) {
    std::string text;
    char byte[4];
    for (uint32_t k = 0; k < n; ++k) {
        std::snprintf(byte, sizeof(byte), "%s%02X", k ? " " : "", bytes[k]);
        text += byte;
    }
    return text;
}

// ---- the production line's hooks ----

// How an operation's EEPROM bytes meet the serial number's.
enum class Overlap { kNone, kSame, kDiffers };

struct Line {
    Line(CommandContext& run, const CliArgs& line, const std::atomic<int32_t>* stopped)
        : context(run), args(line), stop(stopped) {}
    CommandContext& context;
    const CliArgs& args;
    const std::atomic<int32_t>* stop;
    std::vector<std::string> hashes; // of each operation's file
    // The chip's serial number and its bytes.
    uint64_t serial = 0;
    uint8_t serialBytes[8] = {};
    OperationRecord serialRecord;
    bool serialWritten = false; // in this chip's run
    bool serialInProgram = false; // by a program operation's step, not yet recorded
    bool numberedBefore = false;  // the chip held a number when it was seated:
    uint64_t previous = 0;        // this one
    std::string overlaid; // an operation before it that wrote the same EEPROM bytes
    // What the finished chip holds where the line wrote: its lock byte, its
    // first flash page and its serial number's bytes, to tell it from a chip
    // seated in its place. Empty when it could not be read.
    std::vector<uint8_t> fingerprint;
    // The number read back before a step that may program lock bits.
    bool beforeLockTaken = false;
    OperationRecord beforeLock;
};

enum class SerialRead { kRead, kLocked, kFailed };

// The serial number's bytes of the chip (EEPROM 0..address + width read);
// kLocked where the chip's lock bits disable reading (it reads 0x00 then).
SerialRead ReadSerialBytes(Line& line, std::vector<uint8_t>* bytes) {
    const SerialPlan& plan = line.args.serial;
    EngineJob quiet = line.context.job;
    quiet.progress = nullptr;
    MemoryLock lock{};
    if (ReadMemoryLock(quiet.device, *quiet.model, &lock) != kResultOk) return SerialRead::kFailed;
    if (lock.readDisabled) return SerialRead::kLocked;
    std::vector<uint8_t> eeprom(plan.address + plan.width, 0);
    if (ReadEeprom(quiet, eeprom.data(), static_cast<uint32_t>(eeprom.size())) != kResultOk)
        return SerialRead::kFailed;
    bytes->assign(eeprom.begin() + plan.address, eeprom.end());
    return SerialRead::kRead;
}

std::vector<uint8_t> Fingerprint(Line& line) {
    const McuInfo* model = line.context.job.model;
    if (model == nullptr) return {};
    EngineJob quiet = line.context.job;
    quiet.progress = nullptr;
    // Its lock byte; where that disables reading, nothing more can be told.
    MemoryLock lock{};
    if (ReadMemoryLock(quiet.device, *model, &lock) != kResultOk) return {};
    std::vector<uint8_t> print = {lock.lockByte, static_cast<uint8_t>(lock.at89Mode)};
    if (lock.readDisabled) return print;
    print.resize(2 + model->flashPageBytes);
    if (ReadFlash(quiet, print.data() + 2, model->flashPageBytes) != kResultOk) return {};
    if (line.args.serial.enabled && model->eepromBytes > 0 &&
        SerialPlanFault(line.args.serial, model->eepromBytes).empty()) {
        std::vector<uint8_t> serial;
        const SerialRead read = ReadSerialBytes(line, &serial);
        if (read == SerialRead::kFailed) return {};
        print.insert(print.end(), serial.begin(), serial.end());
    }
    return print;
}

bool LineSameChip(void* raw) {
    Line& line = *static_cast<Line*>(raw);
    // Unreadable either way: taken for the same chip, as before this check.
    if (line.fingerprint.empty()) return true;
    const std::vector<uint8_t> now = Fingerprint(line);
    return now.empty() || now == line.fingerprint;
}

// Whether op writes EEPROM bytes where the serial number lies, and whether
// they are its bytes. Its file is read as the operation reads it.
Overlap OverlapOf(Line& line, const CliOperation& op) {
    const SerialPlan& plan = line.args.serial;
    const bool writes = (op.command == kCommandWrite && op.eeprom) || op.command == kCommandProgram;
    if (!writes || op.file == "-") return Overlap::kNone;
    EngineJob quiet = line.context.job;
    quiet.progress = nullptr;
    const uint8_t* data = nullptr;
    uint32_t count = 0;
    LoadedImage image;
    ChipContents contents;
    if (op.command == kCommandWrite) {
        FileFailure failure;
        if (!LoadProgramImage(op.file, line.args.format, true, quiet, &image, &failure))
            return Overlap::kNone; // the operation itself fails on it
        data = image.data;
        count = image.count;
    } else {
        int status = 0;
        std::string text, detail;
        if (!LoadChipContents(quiet, op.file, line.args.format, &contents, &status, &text, &detail) ||
            !contents.hasEeprom)
            return Overlap::kNone;
        data = contents.eeprom.data();
        count = static_cast<uint32_t>(contents.eeprom.size());
    }
    Overlap overlap = Overlap::kNone;
    for (uint32_t k = 0; k < plan.width && plan.address + k < count; ++k) {
        if (data[plan.address + k] != line.serialBytes[k]) return Overlap::kDiffers;
        overlap = Overlap::kSame;
    }
    return overlap;
}

std::string OperationName(const CliOperation& op) {
    return std::string(OperationWord(op)) + " " + op.file;
}

int WriteSerial(Line& line, OperationRecord* record) {
    CommandContext& context = line.context;
    const SerialPlan& plan = line.args.serial;
    record->what = "serial";
    const int status =
        WriteOnlyChanges(context, true, line.serialBytes, plan.width, false, plan.address);
    record->note = std::to_string(line.serial) + " at " + std::to_string(plan.address);
    if (!line.overlaid.empty())
        record->note += ", over " + line.overlaid + "'s bytes";
    else if (line.numberedBefore)
        record->note += ", over serial " + std::to_string(line.previous);
    line.serialWritten = status == kExitOk;
    return status;
}

// Reads the serial number's bytes back from the chip: the run's last word on
// whether the chip holds it. A chip whose lock bits now disable reading has
// the read-back taken just before its lock byte was written.
OperationRecord CheckSerial(Line& line, bool reidentify) {
    const SerialPlan& plan = line.args.serial;
    OperationRecord record;
    record.what = "serial check";
    uint8_t code = kResultOk;
    if (reidentify) {
        EngineJob quiet = line.context.job;
        quiet.progress = nullptr;
        const McuInfo* found = nullptr;
        code = IdentifyMcu(quiet, line.context.rows, line.context.rowCount, &found);
    }
    std::vector<uint8_t> held;
    const SerialRead read = code == kResultOk ? ReadSerialBytes(line, &held) : SerialRead::kFailed;
    if (read == SerialRead::kFailed) {
        record.status = code == kResultOk ? kExitTransfer : ExitOfResult(code);
        record.note = "EEPROM not read back";
        return record;
    }
    if (read == SerialRead::kLocked) {
        if (line.beforeLockTaken) {
            record = line.beforeLock;
            record.note += ", before the lock byte (the chip reads no more)";
        } else {
            record.status = kExitLocked;
            record.note = "the lock bits disable reading: not read back";
        }
        return record;
    }
    if (std::memcmp(held.data(), line.serialBytes, plan.width) == 0) {
        record.note = std::to_string(line.serial) + " read back at " + std::to_string(plan.address);
        return record;
    }
    record.status = kExitVerify;
    record.note = "EEPROM " + SerialRange(plan) + " holds " + HexBytes(held.data(), plan.width) +
                  ", not " + std::to_string(line.serial) + " (" +
                  HexBytes(line.serialBytes, plan.width) + ")";
    line.context.console.Outcome(kCliTextSerialCheckFailed, kExitVerify);
    line.context.console.Detail(record.note);
    return record;
}

// A program operation's step between its EEPROM and its fuse bytes: the
// number, and its read-back while the chip still reads (the lock byte may
// follow).
int LineSerialStep(void* raw) {
    Line& line = *static_cast<Line*>(raw);
    line.serialInProgram = true;
    line.serialRecord = OperationRecord();
    line.serialRecord.status = WriteSerial(line, &line.serialRecord);
    if (line.serialRecord.status != kExitOk) return line.serialRecord.status;
    line.beforeLock = CheckSerial(line, false);
    line.beforeLockTaken = true;
    if (line.beforeLock.status != kExitOk) {
        line.serialRecord.status = line.beforeLock.status;
        line.serialRecord.note += "; " + line.beforeLock.note;
    }
    return line.serialRecord.status;
}

// Whether the operation may program lock bits (after which the chip may no
// longer read back).
bool MayLock(const CliOperation& op) {
    return op.command == kCommandProgram || (op.command == kCommandFuses && op.set[kMegaLock]);
}

uint8_t LineIdentify(void* raw, ChipRecord* chip) {
    Line& line = *static_cast<Line*>(raw);
    EngineJob quiet = line.context.job;
    quiet.progress = nullptr;
    quiet.model = line.args.model;
    const McuInfo* found = nullptr;
    const uint8_t code = IdentifyMcu(quiet, line.context.rows, line.context.rowCount, &found);
    if (code == kResultWrongModel) {
        // Another model: named in its line and record, from its signature.
        quiet.model = nullptr;
        if (IdentifyMcu(quiet, line.context.rows, line.context.rowCount, &found) == kResultOk) {
            chip->model = found->name;
            std::memcpy(chip->signature, found->signature, 3);
        }
    }
    if (code != kResultOk) return code;
    chip->model = found->name;
    std::memcpy(chip->signature, found->signature, 3);
    line.context.job.model = found;
    line.context.identified = true;
    return code;
}

void LineProgram(void* raw, ChipRecord* chip) {
    Line& line = *static_cast<Line*>(raw);
    const CliArgs& args = line.args;
    const bool numbered = args.serial.enabled && chip->serialGiven;
    const size_t serialAt = numbered ? SerialPosition(args) : args.operations.size() + 1;
    line.serialWritten = line.serialInProgram = false;
    line.overlaid.clear();
    line.numberedBefore = false;
    line.beforeLockTaken = false;
    line.fingerprint.clear();
    bool reset = false;
    if (numbered) {
        line.serial = chip->serial;
        OperationRecord record;
        record.what = "serial";
        // A model that the command line did not name is first known here.
        const std::string fault = SerialPlanFault(args.serial, line.context.job.model->eepromBytes);
        if (!fault.empty() || !SerialBytes(args.serial, chip->serial, line.serialBytes)) {
            record.status = kExitTooLarge;
            record.note = fault.empty() ? "does not fit " + std::to_string(args.serial.width) +
                                              " bytes"
                                        : fault;
            line.context.console.Outcome(kCliTextSerialUnusable, kExitTooLarge);
            line.context.console.Detail(record.note);
            chip->operations.push_back(record);
            chip->status = record.status;
            line.context.identified = false;
            return;
        }
        // A number the chip holds already: named in the record, or the chip
        // refused before anything is written.
        std::vector<uint8_t> held;
        const SerialRead read = ReadSerialBytes(line, &held);
        if (read == SerialRead::kFailed) {
            record.status = kExitTransfer;
            record.note = "EEPROM not read";
            chip->operations.push_back(record);
            chip->status = record.status;
            line.context.identified = false;
            return;
        }
        // A chip locked against reading is left to its steps, which refuse it.
        if (read == SerialRead::kRead &&
            std::count(held.begin(), held.end(), uint8_t{0xFF}) != static_cast<long>(held.size())) {
            chip->previousGiven = true;
            chip->previous = SerialValue(args.serial, held.data());
            line.numberedBefore = true;
            line.previous = chip->previous;
            if (args.serial.newOnly) {
                record.status = kExitRefused;
                record.note = "holds serial " + std::to_string(chip->previous) + " already";
                line.context.console.Outcome(kCliTextSerialHeld, kExitRefused);
                line.context.console.Detail(record.note);
                chip->operations.push_back(record);
                chip->status = record.status;
                line.context.identified = false;
                return;
            }
        }
    }
    for (size_t k = 0; k <= args.operations.size() && chip->status == 0; ++k) {
        if (k == serialAt && k < args.operations.size() &&
            args.operations[k].command == kCommandProgram) {
            line.context.beforeConfig = LineSerialStep;
            line.context.beforeConfigContext = &line;
        } else if (k == serialAt) {
            OperationRecord record;
            record.status = WriteSerial(line, &record);
            chip->operations.push_back(record);
            chip->status = record.status;
            if (chip->status != 0) break;
        }
        if (k == args.operations.size()) break;
        const CliOperation& op = args.operations[k];
        OperationRecord record;
        record.what = OperationWord(op);
        record.file = op.file;
        record.sha256 = line.hashes[k];
        if (numbered) {
            // A step after the number may write it again only with its own
            // bytes; one before it is written over (said in the number's note).
            const Overlap overlap = OverlapOf(line, op);
            if (line.serialWritten && overlap == Overlap::kDiffers) {
                record.status = kExitRefused;
                record.note = "would overwrite serial " + std::to_string(line.serial) + " at " +
                              SerialRange(args.serial);
                line.context.console.Outcome(kCliTextSerialOverwrite, kExitRefused);
                line.context.console.Detail(OperationName(op) + ": " + record.note);
                chip->operations.push_back(record);
                chip->status = record.status;
                break;
            }
            if (line.serialWritten && overlap == Overlap::kSame)
                record.note = "serial " + std::to_string(line.serial) + "'s own bytes at " +
                              SerialRange(args.serial) + ", written last by this file";
            if (!line.serialWritten && overlap != Overlap::kNone) line.overlaid = op.file;
        }
        // The number read back while the chip still reads: a program
        // operation that writes it reads it back in its own step.
        if (line.serialWritten && MayLock(op)) {
            line.beforeLock = CheckSerial(line, reset);
            line.beforeLockTaken = true;
            if (line.beforeLock.status != kExitOk) {
                chip->operations.push_back(line.beforeLock);
                chip->status = line.beforeLock.status;
                break;
            }
        }
        reset = reset || op.command == kCommandReset;
        const std::string sameBytes = record.note;
        line.context.note.clear();
        record.status = RunOne(line.context, args, op);
        record.note = line.context.note;
        if (!sameBytes.empty()) record.note += (record.note.empty() ? "" : "; ") + sameBytes;
        line.context.beforeConfig = nullptr;
        if (line.serialInProgram) {
            // The serial number's step inside the program operation, and its failure.
            line.serialInProgram = false;
            chip->operations.push_back(line.serialRecord);
            if (line.serialRecord.status != 0) {
                chip->status = line.serialRecord.status;
                break;
            }
        }
        chip->operations.push_back(record);
        chip->status = record.status;
    }
    if (numbered && chip->status == 0) {
        const OperationRecord check = CheckSerial(line, reset);
        chip->operations.push_back(check);
        chip->status = check.status;
    }
    line.fingerprint = Fingerprint(line);
    line.context.identified = false;
}

void LinePause(void*, uint32_t ms) {
    SleepMs(ms);
}
bool LineStop(void* raw) {
    const Line& line = *static_cast<Line*>(raw);
    return line.stop != nullptr && line.stop->load() != 0;
}
double LineSeconds(void*) {
    using Clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// ---- several bridges ----

// The children, for the interrupt handler to pass Ctrl+C on.
constexpr int kMaxChildren = 16;
ChildHandle g_children[kMaxChildren];
std::atomic<int> g_childCount{0};

void PassInterrupt(int) {
    const int count = g_childCount.load();
    for (int k = 0; k < count; ++k)
        InterruptChild(g_children[k]);
}

bool IsBridgesOption(const char* arg) {
    return std::strcmp(arg, "--bridges") == 0;
}

} // namespace

int RunOperations(CommandContext& context, const CliArgs& args) {
    for (const CliOperation& op : args.operations) {
        const int status = RunOne(context, args, op);
        if (status != kExitOk) return status;
    }
    return kExitOk;
}

static bool SerialPlanUsable(const CliArgs& args, FILE* err) {
    if (!args.serial.enabled) return true;
    // Without -m the model's EEPROM is first known at each chip.
    const uint32_t eepromBytes =
        args.model != nullptr ? args.model->eepromBytes : ~uint32_t{0};
    const std::string fault = SerialPlanFault(args.serial, eepromBytes);
    if (fault.empty()) return true;
    // The fault is also a log's note (English); the console shows it in the run's language.
    const std::string shown = Localized(fault);
    if (args.model != nullptr)
        std::fprintf(err, "%s%s%s\n", args.model->name, L(": "), shown.c_str());
    else
        std::fprintf(err, "%s\n", shown.c_str());
    return false;
}

int RunProductionLine(CommandContext& context, const CliArgs& args, const CliConsole& streams,
                      const std::atomic<int32_t>* stop) {
    if (!SerialPlanUsable(args, streams.err))
        return context.console.Outcome(kCliTextSerialUnusable, kExitTooLarge);
    SerialPlan plan = args.serial;
    if (plan.enabled && !args.logPath.empty()) {
        // The log is the line's memory of the numbers it has handed out.
        std::string text;
        if (FILE* before = std::fopen(args.logPath.c_str(), "rb")) {
            char buffer[8192];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof(buffer), before)) > 0)
                text.append(buffer, n);
            std::fclose(before);
        }
        uint64_t highest = 0;
        if (HighestSerialInLog(text, &highest) && highest >= plan.start) {
            const unsigned long long shown = highest;
            if (plan.restart) {
                std::fprintf(streams.out,
                             L("bridge %d: %s holds serial numbers up to %llu; --serial-restart "
                               "starts at %llu: numbers will repeat\n"),
                             static_cast<int>(context.job.device), args.logPath.c_str(), shown,
                             static_cast<unsigned long long>(plan.start));
            } else {
                uint64_t next = 0;
                if (!SerialAfter(plan, highest, &next)) {
                    std::fprintf(streams.err,
                                 L("%s holds serial numbers up to %llu: no number after it fits "
                                   "%u bytes\n"),
                                 args.logPath.c_str(), shown, plan.width);
                    return context.console.Outcome(kCliTextSerialUnusable, kExitTooLarge);
                }
                std::fprintf(streams.out,
                             L("bridge %d: %s holds serial numbers up to %llu: continuing at %llu "
                               "(--serial-restart starts at %llu)\n"),
                             static_cast<int>(context.job.device), args.logPath.c_str(), shown,
                             static_cast<unsigned long long>(next),
                             static_cast<unsigned long long>(plan.start));
                plan.start = next;
            }
            std::fflush(streams.out);
        }
    }
    Line line(context, args, stop);
    // A later step whose file would write other bytes over the number: with
    // the model named, known before the first chip (else at each chip).
    if (plan.enabled && args.model != nullptr && SerialBytes(plan, plan.start, line.serialBytes)) {
        line.serial = plan.start;
        for (size_t k = SerialPosition(args) + 1; k < args.operations.size(); ++k) {
            const CliOperation& op = args.operations[k];
            if (OverlapOf(line, op) != Overlap::kDiffers) continue;
            std::fprintf(streams.err, "%s: would overwrite serial %llu at %s\n",
                         OperationName(op).c_str(), static_cast<unsigned long long>(plan.start),
                         SerialRange(plan).c_str());
            return context.console.Outcome(kCliTextSerialOverwrite, kExitRefused);
        }
    }
    FILE* log = nullptr;
    if (!args.logPath.empty()) {
        log = OpenSharedAppend(args.logPath);
        if (log == nullptr) return context.console.Outcome(kCliTextCreateFailed, kExitFile);
    }
    for (const CliOperation& op : args.operations)
        line.hashes.push_back(op.file.empty() ? std::string() : FileSha256(op.file));
    LineHooks hooks;
    hooks.context = &line;
    hooks.identify = LineIdentify;
    hooks.program = LineProgram;
    hooks.sameChip = LineSameChip;
    hooks.pause = LinePause;
    hooks.stopRequested = LineStop;
    hooks.seconds = LineSeconds;
    LineSettings settings;
    settings.serial = plan;
    settings.bridge = static_cast<int>(context.job.device);
    settings.out = streams.out;
    settings.err = streams.err;
    settings.log = log;
    const LineSummary summary = RunLine(hooks, settings);
    if (log != nullptr && std::fclose(log) != 0 && summary.status == 0) return kExitFile;
    return summary.status;
}

int RunOnBridges(const CliArgs& args, int argc, const char* const* argv, const CliConsole& streams,
                 const std::atomic<int32_t>* stop) {
    std::vector<int32_t> bridges = args.bridges;
    if (args.allBridges) {
        for (uint32_t index = 0; index < static_cast<uint32_t>(kBridgeIndexes); ++index) {
            if (!BridgePresent(index)) continue;
            bridges.push_back(static_cast<int32_t>(index));
        }
    }
    if (bridges.empty()) {
        std::fprintf(streams.err, "%s\n", L(kCliTextNoBridge));
        return kExitNoBridge;
    }
    if (!SerialPlanUsable(args, streams.err)) {
        std::fprintf(streams.err, "%s\n", kCliTextSerialUnusable);
        return kExitTooLarge;
    }
    const std::string program = OwnProgramPath();
    std::vector<ChildHandle> children;
    void (*previous)(int) = std::signal(SIGINT, PassInterrupt);
    const int count = static_cast<int>(bridges.size());
    for (int k = 0; k < count; ++k) {
        // The user's words without --bridges (and, with serial numbers, without
        // their start and step), then the child's bridge and numbers first.
        std::vector<std::string> words = {argv[0], "-d", std::to_string(bridges[k])};
        if (args.serial.enabled) {
            // Interleaved, so that no number comes twice across the bridges.
            words.insert(words.end(),
                         {"--serial", std::to_string(args.serial.start + k * args.serial.step),
                          "--serial-step", std::to_string(args.serial.step * count)});
        }
        for (int i = 1; i < argc; ++i) {
            const bool dropped =
                IsBridgesOption(argv[i]) ||
                (args.serial.enabled && (std::strcmp(argv[i], "--serial") == 0 ||
                                         std::strcmp(argv[i], "--serial-step") == 0));
            if (dropped) {
                ++i; // and its value
                continue;
            }
            if (std::strncmp(argv[i], "--bridges=", 10) == 0 ||
                std::strncmp(argv[i], "--serial=", 9) == 0 ||
                std::strncmp(argv[i], "--serial-step=", 14) == 0)
                continue;
            words.push_back(argv[i]);
        }
        const ChildHandle child = StartChild(program, words);
        children.push_back(child);
        if (child != kNoChild && g_childCount.load() < kMaxChildren) {
            g_children[g_childCount.load()] = child;
            ++g_childCount;
        }
    }
    int worst = kExitOk;
    for (int k = 0; k < count; ++k) {
        int signal = 0;
        const int status =
            children[k] == kNoChild ? kExitNoBridge : WaitChild(children[k], &signal);
        // A child ended by a signal (or whose end cannot be told) did not pass.
        const int shown = status < 0 || signal != 0 ? kExitTransfer : status;
        if (shown > worst) worst = shown;
        if (signal != 0)
            std::fprintf(streams.out, L("bridge %d: killed by signal %d (status %d)\n"), bridges[k],
                         signal, shown);
        else if (shown == kExitOk)
            std::fprintf(streams.out, L("bridge %d: ok\n"), bridges[k]);
        else
            std::fprintf(streams.out, L("bridge %d: %s (status %d)\n"), bridges[k], CliStatusText(shown),
                         shown);
        std::fflush(streams.out);
    }
    g_childCount = 0;
    std::signal(SIGINT, previous == SIG_ERR ? SIG_DFL : previous);
    (void)stop;
    return worst;
}
