#include "line_run.h"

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

int WriteSerial(CommandContext& context, const CliArgs& args, uint64_t serial,
                OperationRecord* record) {
    uint8_t bytes[8];
    record->what = "serial";
    if (!SerialBytes(args.serial, serial, bytes)) {
        record->note = "does not fit " + std::to_string(args.serial.width) + " bytes";
        return context.console.Outcome(ResultText(kResultTooLarge), kExitTooLarge);
    }
    const int status =
        WriteOnlyChanges(context, true, bytes, args.serial.width, false, args.serial.address);
    record->note = std::to_string(serial) + " at " + std::to_string(args.serial.address);
    return status;
}

// ---- the production line's hooks ----

struct Line {
    CommandContext& context;
    const CliArgs& args;
    const std::atomic<int32_t>* stop;
    std::vector<std::string> hashes; // of each operation's file
    // The chip's serial number while a program operation is to write it.
    uint64_t serial = 0;
    OperationRecord serialRecord;
    bool serialWritten = false;
};

// A program operation's step between its EEPROM and its fuse bytes.
int LineSerialStep(void* raw) {
    Line& line = *static_cast<Line*>(raw);
    line.serialWritten = true;
    line.serialRecord = OperationRecord();
    line.serialRecord.status =
        WriteSerial(line.context, line.args, line.serial, &line.serialRecord);
    return line.serialRecord.status;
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
    const size_t serialAt = args.serial.enabled ? SerialPosition(args) : args.operations.size() + 1;
    for (size_t k = 0; k <= args.operations.size() && chip->status == 0; ++k) {
        if (k == serialAt && k < args.operations.size() &&
            args.operations[k].command == kCommandProgram) {
            line.serial = chip->serial;
            line.serialWritten = false;
            line.context.beforeConfig = LineSerialStep;
            line.context.beforeConfigContext = &line;
        } else if (k == serialAt) {
            OperationRecord record;
            record.status = WriteSerial(line.context, args, chip->serial, &record);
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
        line.context.note.clear();
        record.status = RunOne(line.context, args, op);
        record.note = line.context.note;
        line.context.beforeConfig = nullptr;
        if (line.serialWritten) {
            // The serial number's step inside the program operation, and its failure.
            line.serialWritten = false;
            chip->operations.push_back(line.serialRecord);
            if (line.serialRecord.status != 0) {
                chip->status = line.serialRecord.status;
                break;
            }
        }
        chip->operations.push_back(record);
        chip->status = record.status;
    }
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

int RunProductionLine(CommandContext& context, const CliArgs& args, const CliConsole& streams,
                      const std::atomic<int32_t>* stop) {
    FILE* log = nullptr;
    if (!args.logPath.empty()) {
        log = OpenSharedAppend(args.logPath);
        if (log == nullptr) return context.console.Outcome(kCliTextCreateFailed, kExitFile);
    }
    Line line{context, args, stop, {}, 0, {}, false};
    for (const CliOperation& op : args.operations)
        line.hashes.push_back(op.file.empty() ? std::string() : FileSha256(op.file));
    LineHooks hooks;
    hooks.context = &line;
    hooks.identify = LineIdentify;
    hooks.program = LineProgram;
    hooks.pause = LinePause;
    hooks.stopRequested = LineStop;
    hooks.seconds = LineSeconds;
    LineSettings settings;
    settings.serial = args.serial;
    settings.bridge = static_cast<int>(context.job.device);
    settings.out = streams.out;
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
        const int status = children[k] == kNoChild ? kExitNoBridge : WaitChild(children[k]);
        const int shown = status < 0 ? kExitTransfer : status;
        if (shown > worst) worst = shown;
        if (shown == kExitOk)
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
