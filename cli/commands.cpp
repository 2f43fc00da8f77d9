#include "commands.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bridge_open.h"
#include "chip_contents.h"
#include "config_bytes.h"
#include "fuse_rules.h"
#include "hex_writer.h"
#include "identify.h"
#include "isp_protocol.h"
#include "job_steps.h"
#include "mcu_catalogue_more.h"
#include "memory_read.h"
#include "memory_update.h"
#include "outcome.h"
#include "program_files.h"
#include "programming.h"
#include "protocols/updi_guard.h"
#include "stream_proof.h"
#include "cli_language.h"
#include "cli_texts.h"

namespace {

constexpr int kTextChars = 256;

const char* ModelName(const CommandContext& context) {
    return context.job.model->name;
}
const char* MemoryWord(bool eeprom) {
    return eeprom ? "EEPROM" : "FLASH";
}
// A text of the system with one %s.
std::string Format(const char* format, const char* text) {
    char buffer[kTextChars];
    std::snprintf(buffer, sizeof(buffer), format, text);
    return buffer;
}
// A text of the system with one %d.
std::string FormatCount(const char* format, uint32_t count) {
    char buffer[kTextChars];
    std::snprintf(buffer, sizeof(buffer), format, static_cast<int>(count));
    return buffer;
}
std::string Hex2(uint8_t value) {
    char buffer[8];
    std::snprintf(buffer, sizeof(buffer), "0x%02X", value);
    return buffer;
}

int Stopped(CommandContext& context) {
    return context.console.Outcome(ResultText(kResultStopped), kExitStopped);
}

// What the chip's signature says, for a chip that is not the model asked for
// or not in the list.
std::string SignatureDetail(const CommandContext& context, const uint8_t signature[3]) {
    const bool at89 = context.job.model != nullptr && context.job.model->family == kFamilyAt89;
    const McuInfo* owner = at89 ? nullptr : FindAvrBySignature(signature);
    for (int32_t index = 0; at89 && index < kMcuCount && owner == nullptr; ++index)
        if (IsAt89Index(index) && std::memcmp(kMcuList[index].signature, signature, 3) == 0)
            owner = &kMcuList[index];
    char line[kTextChars];
    if (owner != nullptr)
        std::snprintf(line, sizeof(line), kCliTextSignatureOf, signature[0], signature[1],
                      signature[2], owner->name);
    else
        std::snprintf(line, sizeof(line), kCliTextSignatureUnknown, signature[0], signature[1],
                      signature[2]);
    return line;
}

int IdentifyOutcome(CommandContext& context, uint8_t code) {
    uint8_t signature[3];
    const bool named = (code == kResultWrongModel || code == kResultUnsupported) &&
                       ReadSignature(context.job, signature) == kResultOk;
    const int status = context.console.Outcome(
        ResultText(code), code == kResultTransferFailed ? kExitTransfer : kExitIdentify);
    if (named) context.console.Detail(SignatureDetail(context, signature));
    return status;
}

// Identification with its step texts; on success the job names the row found.
// A stop asked meanwhile, or during an earlier command of the chain, ends the
// command here, before anything is changed.
bool Identified(CommandContext& context, int* status) {
    if (context.identified) {
        if (!JobStopRequested(context.job)) return true;
        *status = Stopped(context);
        return false;
    }
    context.console.Phase("identification");
    const McuInfo* found = nullptr;
    const uint8_t identified = IdentifyJobMcu(context.job, context.rows, context.rowCount, &found);
    if (IdentificationFailed(identified)) {
        *status = IdentifyOutcome(context, identified);
        return false;
    }
    context.job.model = found;
    context.identified = true;
    if (JobStopRequested(context.job)) {
        *status = Stopped(context);
        return false;
    }
    return true;
}

// Before the hardware stream carries a command's data, the proof that it
// reaches this chip intact; where it does not, a line that says so, the chip
// back in programming mode and the command bit-banged. False with *status
// set when a transfer or the new identification fails.
bool PathProven(CommandContext& context, int* status) {
    EngineJob& job = context.job;
    if (!StreamCarries(job)) return true;
    context.console.Phase("stream proof");
    bool bitBanged = false;
    const uint8_t path = ChooseTransferPath(&job, &bitBanged);
    if (bitBanged) {
        context.console.Status(Format(kCliTextStreamTooFast, ModelName(context)).c_str());
        context.console.FlushPending();
    }
    if (path == kResultOk) return true;
    *status = bitBanged ? IdentifyOutcome(context, path)
                        : context.console.Outcome(ResultText(kResultTransferFailed), kExitTransfer);
    return false;
}

// The AT89S5x lock bits in force by name, as the lock-bit dialog's captions
// name them: "LB1,LB2"; empty for none.
std::string At89LockBitNames(uint8_t bits) {
    std::string names;
    const uint8_t each[] = {kAt89Lb1, kAt89Lb2, kAt89Lb3};
    for (int k = 0; k < 3; ++k)
        if (bits & each[k]) names += (names.empty() ? "LB" : ",LB") + std::to_string(k + 1);
    return names;
}

// The caption of the mode whose bits are exactly those in force, without its
// trailing blank; otherwise "Lock" and the bits by name.
std::string At89LockCaption(uint8_t bits) {
    const int32_t mode = At89LockModeOf(bits);
    if (At89LockModeBits(mode) != bits) return "Lock " + At89LockBitNames(bits);
    std::string caption = kAt89LockButtons[mode].caption;
    while (!caption.empty() && caption.back() == ' ')
        caption.pop_back();
    return caption;
}

// The chip's lock bits, where they disable what the command does (reading and
// verifying; programming the EEPROM and verifying it): the refusal, naming the
// lock mode.
// verb: the refused command's word in the refusal (kCliTextLockedRead ...).
bool LockAllows(CommandContext& context, const char* verb, bool programs, int* status) {
    const McuInfo& model = *context.job.model;
    MemoryLock lock{};
    if (ReadMemoryLock(context.job, &lock) != kResultOk) {
        *status = context.console.Outcome(ResultText(kResultTransferFailed), kExitTransfer);
        return false;
    }
    // Programming the EEPROM verifies it too.
    if (!lock.readDisabled && !(programs && lock.writeDisabled)) return true;
    char mode[kTextChars];
    const bool at89 = JobProtocol(context.job).config == kConfigLockMode;
    if (at89 && At89LockModeBits(lock.at89Mode) == lock.lockByte) {
        std::snprintf(mode, sizeof(mode), L(kCliTextAt89LockMode), static_cast<int>(lock.at89Mode),
                      L(At89LockCaption(lock.lockByte).c_str()));
    } else if (at89) {
        std::snprintf(mode, sizeof(mode), L(kCliTextAt89LockBits),
                      At89LockBitNames(lock.lockByte).c_str());
    } else if (JobProtocol(context.job).config == kConfigNone ||
               JobProtocol(context.job).config == kConfigAreas) {
        std::snprintf(mode, sizeof(mode), "%s", L(kCliTextSerialLocked));
    } else {
        const bool lock1 = (lock.lockByte & 0x01) == 0, lock2 = (lock.lockByte & 0x02) == 0;
        std::snprintf(mode, sizeof(mode), "%s",
                      L(lock1 && lock2 ? kCliTextAvrLockMode3
                        : lock1        ? kCliTextAvrLockMode2
                                       : kCliTextAvrLock2Alone));
    }
    const char* disabled = !programs ? kCliTextNoReading
                           : lock.writeDisabled && lock.readDisabled
                               ? kCliTextNoProgrammingNorVerifying
                           : lock.writeDisabled ? kCliTextNoProgramming
                                                : kCliTextNoVerifying;
    char text[2 * kTextChars];
    // Each part in the run's language before they are joined: the format's
    // adjacent %s could not be told apart afterwards.
    std::snprintf(text, sizeof(text), L(kCliTextLocked), L(verb), model.name, mode, L(disabled),
                  L(at89 ? kCliTextAt89Memories : kCliTextAvrMemories));
    *status = context.console.Outcome(text, kExitLocked);
    return false;
}

int FileOutcome(CommandContext& context, const FileFailure& failure) {
    const int status = context.console.Outcome(failure.text, failure.status);
    if (!failure.detail.empty()) context.console.Detail(failure.detail);
    return status;
}

// The image of the file for the identified model; an ELF file is an AVR
// program, which an AT89S5x does not take.
bool LoadedFor(CommandContext& context, const CliArgs& args, LoadedImage* image, int* status) {
    FileFailure failure;
    if (!LoadProgramImage(args.file, args.format, args.eeprom, context.job, image, &failure,
                          args.force)) {
        *status = FileOutcome(context, failure);
        return false;
    }
    if (image->format == kFormatElf && !IsAvrRow(*context.job.model)) {
        failure = {kExitBadHex, BadImageText(kFormatElf),
                   (args.file == "-" ? std::string("standard input") : args.file) +
                       ": an AVR program (ELF machine 83), not one for the " + ModelName(context)};
        *status = FileOutcome(context, failure);
        return false;
    }
    return true;
}

// Writes data[0..count) where it differs (all of it with rewrite), with the
// outcome line. Reached only through WriteMemory, after its checks.
int UpdateMemory(CommandContext& context, bool eeprom, const uint8_t* data, uint32_t count,
                 bool rewrite, uint32_t first) {
    Console& console = context.console;
    const char* name = ModelName(context);
    console.Status(Format(eeprom ? kTextProgrammingEeprom : kTextProgrammingFlash, name).c_str());
    console.SetTotal(count);
    console.StartPhase();
    UpdateReport report;
    const uint8_t written = eeprom ? UpdateEeprom(context.job, data, count, rewrite, &report, first)
                                   : UpdateFlash(context.job, data, count, rewrite, &report);
    char text[kTextChars];
    if (written == kResultOk && report.flashSkipped) {
        context.note = "unchanged";
        return console.Outcome(FormatCount(kCliTextFlashUnchanged, count).c_str(), kExitOk);
    }
    if (eeprom) {
        context.note =
            std::to_string(report.bytesWritten) + " of " + std::to_string(count) + " bytes written";
        std::snprintf(text, sizeof(text), kCliTextEepromDiffering, report.bytesWritten, count);
        console.Status(text);
    } else {
        context.note = "written";
    }
    return console.Outcome(ProgrammingResultText(written, count, text, sizeof(text)),
                           ExitOfResult(written));
}

// Reads n bytes of the chip's flash or EEPROM into chip, with the step's text.
uint8_t ReadChip(CommandContext& context, bool eeprom, std::vector<uint8_t>* chip, uint32_t n,
                 const char* format, const char* phase) {
    Console& console = context.console;
    console.Phase(phase);
    console.Status(Format(format, ModelName(context)).c_str());
    console.SetTotal(n);
    console.StartPhase();
    chip->assign(n, 0);
    return eeprom ? ReadEeprom(context.job, chip->data(), n)
                  : ReadFlash(context.job, chip->data(), n);
}

// ---- the EEPROM around a chip erase ----

// Before a chip erase: reads the fuse that decides whether the erase clears
// the EEPROM and, if it does, says so or (--keep-eeprom) reads the EEPROM into
// *saved. False with the outcome's status when the command ends here (a
// failure, or a stop asked for: nothing is erased then).
bool BeforeErase(CommandContext& context, const CliArgs& args, std::vector<uint8_t>* saved,
                 int* status) {
    Console& console = context.console;
    const McuInfo& model = *context.job.model;
    saved->clear();
    const IspProtocol& protocol = JobProtocol(context.job);
    const bool fuseBytes = protocol.config == kConfigFuseBytes && model.flashBytes != 0;
    if (model.eepromBytes != 0 && (fuseBytes || protocol.eraseKeepsEeprom != nullptr)) {
        console.Phase("fuses");
        // The protocol's own word on the erase, or EESAVE in the fuse bytes.
        bool clears = false;
        MegaConfig config;
        const EngineResult read =
            protocol.eraseKeepsEeprom != nullptr
                ? protocol.eraseKeepsEeprom(context.job, model, &clears)
                : ReadMegaConfig(context.job.device, model, &config);
        if (read != kResultOk) {
            *status = console.Outcome(ResultText(kResultTransferFailed), kExitTransfer);
            return false;
        }
        clears = protocol.eraseKeepsEeprom != nullptr ? !clears
                                                      : ChipEraseClearsEeprom(model, config);
        if (clears) {
            if (!args.keepEeprom) {
                console.Warn(kCliTextEraseClearsEeprom);
            } else {
                // A chip locked against reading would hand over something
                // else than its EEPROM, which the write-back would then store.
                if (!LockAllows(context, kCliTextLockedRead, false, status)) return false;
                const uint8_t read = ReadChip(context, true, saved, model.eepromBytes,
                                              kCliTextReadingEeprom, "EEPROM read");
                if (read != kResultOk) {
                    *status = console.Outcome(ResultText(read), ExitOfResult(read));
                    return false;
                }
            }
        }
    }
    if (JobStopRequested(context.job)) {
        *status = Stopped(context);
        return false;
    }
    return true;
}

// Writes the saved EEPROM back after the erase that cleared it (the bytes up
// to its last programmed one that the erase changed; the rest the erase left
// erased) and reads the whole EEPROM back to compare. Ctrl+C does not cut it short: it puts back
// what the user asked to keep.
uint8_t RestoreEeprom(CommandContext& context, const std::vector<uint8_t>& saved) {
    Console& console = context.console;
    const uint32_t size = static_cast<uint32_t>(saved.size());
    const uint32_t used = UsedLength(saved.data(), size);
    console.Phase("EEPROM restore");
    console.Status(Format(kCliTextRestoringEeprom, ModelName(context)).c_str());
    console.SetTotal(used);
    console.StartPhase();
    EngineJob job = context.job;
    job.stop = nullptr;
    // The bytes the erase changed, each in its datasheet's write time.
    UpdateReport report;
    uint8_t result = UpdateEeprom(job, saved.data(), used, false, &report);
    if (result != kResultOk) return result;
    std::vector<uint8_t> back(size);
    result = ReadEeprom(job, back.data(), size);
    if (result != kResultOk) return result;
    return back == saved ? kResultOk : kResultVerifyFailed;
}

// The outcome of a command whose chip erase has been sent: with a saved
// EEPROM, after writing it back, whatever became of the rest, and a line on
// whether the EEPROM came back.
int AfterErase(CommandContext& context, const std::vector<uint8_t>& saved, uint8_t result,
               const std::string& text) {
    Console& console = context.console;
    if (saved.empty()) return console.Outcome(text.c_str(), ExitOfResult(result));
    const uint8_t restored = RestoreEeprom(context, saved);
    if (restored == kResultOk) {
        const int status = console.Outcome(text.c_str(), ExitOfResult(result));
        if (result != kResultOk) console.Detail(kCliTextEepromRestored);
        return status;
    }
    const int status = result == kResultOk
                           ? console.Outcome(ResultText(restored), ExitOfResult(restored))
                           : console.Outcome(text.c_str(), ExitOfResult(result));
    console.Detail(kCliTextEepromNotRestored);
    return status;
}

// ---- the runner ----
//
// Every command that reaches the chip is a list of steps, and one runner
// carries them out. A step says what it needs; the runner sees to it, in one
// order, before the step runs: the chip identified (once a run), the
// hardware stream proven before data goes through it, the lock bits looked
// at before a read, a verification or an EEPROM write, a stop looked at
// before anything that changes the chip, the EEPROM's fate said or kept
// before a chip erase (which comes after every step that can refuse), and
// after the erase one outcome that puts a kept EEPROM back whatever became of
// the rest. The writes read back what they wrote (the engine's
// verifications, the configuration bytes' read-back).

enum StepNeed : uint8_t {
    kNeedStream = 1,     // data through the hardware stream: its proof first
    kNeedReadable = 2,   // the lock bits must allow reading
    kNeedVerifiable = 4, // ... verifying
    kNeedWritable = 8,   // ... programming the EEPROM and verifying it
    kStopFirst = 16,     // a stop asked is looked at first: the step changes the chip or leads to it
    kErases = 32,        // a chip erase: the EEPROM's fate first (and the stream where it is kept)
};

// One command's run through the runner.
struct CommandRun {
    CommandRun(const CliArgs& commandArgs, bool memoryIsEeprom)
        : args(commandArgs), eeprom(memoryIsEeprom) {}
    const CliArgs& args;
    bool eeprom;                   // the memory the command works on
    const uint8_t* data = nullptr; // the bytes to write or compare
    uint32_t count = 0;
    uint32_t first = 0; // the EEPROM address of data[0]
    LoadedImage image;
    std::vector<uint8_t> saved; // the EEPROM kept across the erase
    bool erased = false;        // the chip erase has been sent
    uint8_t result = kResultOk; // after the erase: what became of the rest,
    std::string text;           // and its outcome's text
    // The configuration bytes between their read and their write.
    CliArgs settings;
    MegaConfig config{};
    uint8_t at89Bits = 0;
    // A UPDI chip's: what to write (fuses by offset, the lock, the user
    // row), and the configuration as it will stand, for the guard.
    ElfUpdiConfig plan;
    bool planned = false; // plan set by the caller (program), not from args
    UpdiConfigWrite updi;
    bool checkOnly = false; // the guard alone: nothing printed, nothing written
};

// A step's value: go on with the next step, or the command's exit status.
constexpr int kStepGoOn = -1;
struct CommandStep {
    uint8_t needs; // StepNeed bits
    int (*run)(CommandContext& context, CommandRun& run);
};

int RunSteps(CommandContext& context, CommandRun& run, const CommandStep* steps, int count) {
    int status = kExitUsage;
    if (!Identified(context, &status)) return status;
    bool proven = false;
    status = kStepGoOn;
    for (int k = 0; k < count && status == kStepGoOn; ++k) {
        const CommandStep& step = steps[k];
        // --keep-eeprom moves the EEPROM through the hardware stream.
        const bool streams =
            (step.needs & kNeedStream) != 0 || ((step.needs & kErases) != 0 && run.args.keepEeprom);
        if (streams && !proven) {
            if (!PathProven(context, &status)) return status;
            proven = true;
        }
        if ((step.needs & kNeedReadable) && !LockAllows(context, kCliTextLockedRead, false, &status))
            return status;
        if ((step.needs & kNeedVerifiable) &&
            !LockAllows(context, kCliTextLockedVerify, false, &status))
            return status;
        // A flash write erases first, which clears the lock bits; the EEPROM is not erased.
        if ((step.needs & kNeedWritable) && !LockAllows(context, kCliTextLockedWrite, true, &status))
            return status;
        if (step.needs & kErases) {
            // Its fate said or the EEPROM read, then a stop looked at.
            if (!BeforeErase(context, run.args, &run.saved, &status)) return status;
        } else if ((step.needs & kStopFirst) && JobStopRequested(context.job)) {
            if (!run.erased) return Stopped(context);
            run.result = kResultStopped;
            run.text = ResultText(kResultStopped);
            break;
        }
        status = step.run(context, run);
    }
    if (run.erased) return AfterErase(context, run.saved, run.result, run.text);
    return status == kStepGoOn ? kExitOk : status;
}

// ---- the steps ----

int LoadFileStep(CommandContext& context, CommandRun& run) {
    int status = kExitUsage;
    if (!LoadedFor(context, run.args, &run.image, &status)) return status;
    run.data = run.image.data;
    run.count = run.image.count;
    return kStepGoOn;
}

// A flash that holds what erase and write would leave already is left as it is.
int FlashCompareStep(CommandContext& context, CommandRun& run) {
    Console& console = context.console;
    const McuInfo& model = *context.job.model;
    if (run.count > model.flashBytes)
        return console.Outcome(ResultText(kResultTooLarge), kExitTooLarge);
    if (run.args.rewrite || run.count == 0) return kStepGoOn;
    console.Phase("comparison");
    console.Status(Format(kTextProgrammingFlash, model.name).c_str());
    console.SetTotal(model.flashBytes);
    console.StartPhase();
    bool same = false;
    const uint8_t compared = FlashHoldsImage(context.job, run.data, run.count, &same);
    if (compared != kResultOk)
        return console.Outcome(ResultText(compared), ExitOfResult(compared));
    if (!same) return kStepGoOn;
    context.note = "unchanged";
    return console.Outcome(FormatCount(kCliTextFlashUnchanged, run.count).c_str(), kExitOk);
}

// The erase of a flash write (a bootloader's: the pages the file leaves out);
// what follows it ends in AfterErase.
int FlashEraseStep(CommandContext& context, CommandRun& run) {
    Console& console = context.console;
    console.Phase("programming");
    console.Status(Format(kTextProgrammingFlash, ModelName(context)).c_str());
    console.SetTotal(run.count);
    context.note = "written";
    run.erased = true;
    run.result = EraseForImage(context.job, run.data, run.count);
    if (run.result == kResultOk) return kStepGoOn;
    char message[kTextChars];
    run.text = ProgrammingResultText(run.result, run.count, message, sizeof(message));
    return kExitOk; // the outcome is AfterErase's
}

// The pages and their verification.
int FlashPagesStep(CommandContext& context, CommandRun& run) {
    run.result = ProgramErasedFlash(context.job, run.data, run.count);
    char message[kTextChars];
    run.text = ProgrammingResultText(run.result, run.count, message, sizeof(message));
    return kExitOk;
}

// The EEPROM bytes that differ (all with --rewrite), read back.
int EepromUpdateStep(CommandContext& context, CommandRun& run) {
    return UpdateMemory(context, true, run.data, run.count, run.args.rewrite, run.first);
}

int VerifyStep(CommandContext& context, CommandRun& run) {
    Console& console = context.console;
    const uint8_t* data = run.data;
    const uint32_t count = run.count;
    const bool eeprom = run.args.eeprom;
    std::vector<uint8_t> chip;
    const uint8_t read =
        ReadChip(context, eeprom, &chip, count,
                 eeprom ? kCliTextVerifyingEeprom : kCliTextVerifyingFlash, "verification");
    if (read != kResultOk) return console.Outcome(ResultText(read), ExitOfResult(read));
    uint32_t first = count, differing = 0;
    for (uint32_t a = 0; a < count; ++a) {
        if (chip[a] == data[a]) continue;
        if (first == count) first = a;
        ++differing;
    }
    if (differing != 0) {
        const int status = console.Outcome(ResultText(kResultVerifyFailed), kExitVerify);
        char line[kTextChars];
        std::snprintf(line, sizeof(line), "%s 0x%05X: chip 0x%02X, file 0x%02X (%u bytes differ)",
                      MemoryWord(eeprom), first, chip[first], data[first], differing);
        console.Detail(line);
        return status;
    }
    return console.Outcome(FormatCount(kCliTextVerified, count).c_str(), kExitOk);
}

int ReadStep(CommandContext& context, CommandRun& run) {
    Console& console = context.console;
    const CliArgs& args = run.args;
    const McuInfo& model = *context.job.model;
    const uint32_t n = args.eeprom ? model.eepromBytes : model.flashBytes;
    std::vector<uint8_t> chip;
    const uint8_t read =
        ReadChip(context, args.eeprom, &chip, n,
                 args.eeprom ? kCliTextReadingEeprom : kCliTextReadingFlash, "reading");
    if (read != kResultOk) return console.Outcome(ResultText(read), ExitOfResult(read));
    if (args.file == "-") {
        console.FlushPending();
        console.KeepOutputForData();
    }
    const std::string header = std::string(model.name) + " " + MemoryWord(args.eeprom);
    FileFailure failure;
    // A flash write erases the chip first, so the erased end of a flash need
    // not be in the file. An EEPROM write changes only the bytes its file
    // holds: the file holds them all, so that it restores the whole EEPROM.
    if (!SaveMemoryFile(args.file, args.format, chip.data(), n, args.eeprom, header.c_str(),
                        console.Out(), &failure))
        return FileOutcome(context, failure);
    return console.Outcome(FormatCount(kCliTextRead, n).c_str(), kExitOk);
}

int EraseStep(CommandContext& context, CommandRun& run) {
    context.console.Phase("erase");
    context.console.Status(kCliTextErasing);
    run.erased = true;
    run.result = EraseChip(context.job);
    run.text = run.result == kResultOk ? kCliTextErased : ResultText(run.result);
    return kExitOk;
}

// The lists. A write of the flash: its comparison, the erase, the pages; of
// the EEPROM: the differing bytes.
const CommandStep kFlashWriteSteps[] = {
    {kNeedStream | kStopFirst, FlashCompareStep},
    {kErases, FlashEraseStep},
    {kStopFirst, FlashPagesStep},
};
const CommandStep kEepromWriteSteps[] = {
    {kNeedStream | kNeedWritable | kStopFirst, EepromUpdateStep},
};
const CommandStep kVerifySteps[] = {
    {kNeedStream | kNeedVerifiable, LoadFileStep},
    {0, VerifyStep},
};
const CommandStep kReadSteps[] = {
    {kNeedStream | kNeedReadable, ReadStep},
};
const CommandStep kEraseSteps[] = {
    {kErases, EraseStep},
};

template <size_t N>
int Run(CommandContext& context, CommandRun& run, const CommandStep (&steps)[N]) {
    return RunSteps(context, run, steps, static_cast<int>(N));
}

int WriteData(CommandContext& context, CommandRun& run) {
    return run.eeprom ? Run(context, run, kEepromWriteSteps) : Run(context, run, kFlashWriteSteps);
}

} // namespace

int WriteMemory(CommandContext& context, const CliArgs& args, bool eeprom, const uint8_t* data,
                uint32_t count, uint32_t first) {
    CommandRun run{args, eeprom};
    run.data = data;
    run.count = count;
    run.first = first;
    return WriteData(context, run);
}

int WriteOnlyChanges(CommandContext& context, bool eeprom, const uint8_t* data, uint32_t count,
                     bool rewrite, uint32_t first) {
    CliArgs args;
    args.rewrite = rewrite;
    return WriteMemory(context, args, eeprom, data, count, first);
}

namespace {

int Write(CommandContext& context, const CliArgs& args) {
    // The file first, then the write's own steps.
    CommandRun run{args, args.eeprom};
    const CommandStep load[] = {{0, LoadFileStep}};
    const int loaded = Run(context, run, load);
    if (loaded != kExitOk) return loaded;
    return WriteData(context, run);
}

int Verify(CommandContext& context, const CliArgs& args) {
    CommandRun run{args, args.eeprom};
    return Run(context, run, kVerifySteps);
}

int Read(CommandContext& context, const CliArgs& args) {
    CommandRun run{args, args.eeprom};
    return Run(context, run, kReadSteps);
}

int Erase(CommandContext& context, const CliArgs& args) {
    CommandRun run{args, false};
    return Run(context, run, kEraseSteps);
}

int Reset(CommandContext& context, const CliArgs&) {
    Console& console = context.console;
    console.Phase("identification");
    console.Status(kCliTextResetting);
    const McuInfo* found = nullptr;
    const uint8_t identified = IdentifyMcu(context.job, context.rows, context.rowCount, &found);
    if (IdentificationFailed(identified)) return IdentifyOutcome(context, identified);
    if (JobStopRequested(context.job)) return Stopped(context);
    console.Phase("reset");
    EngineJob job = context.job;
    job.model = found;
    const int reset = JobProtocol(job).letRun(job);
    if (reset != 1) return console.Outcome(ResultText(kResultTransferFailed), kExitTransfer);
    return console.Outcome(kCliTextResetDone, kExitOk);
}

int Identify(CommandContext& context, const CliArgs&) {
    int status = kExitUsage;
    if (!Identified(context, &status)) return status;
    context.console.FlushPending();
    const McuInfo& model = *context.job.model;
    const uint32_t version = context.version;
    if (context.port != nullptr) {
        std::fprintf(context.console.Out(), L("%s  signature %02X %02X %02X  port %s (%s)\n"),
                     model.name, model.signature[0], model.signature[1], model.signature[2],
                     context.port, JobProtocol(context.job).name);
        return context.console.Outcome(kCliTextIdentified, kExitOk);
    }
    std::fprintf(context.console.Out(),
                 L("%s  signature %02X %02X %02X  bridge %d  chip version 0x%02X (%s)\n"), model.name,
                 model.signature[0], model.signature[1], model.signature[2],
                 static_cast<int>(context.job.device), version,
                 L(version >= kBridgeVersionFast ? "hardware serial stream" : "bit-banged only"));
    return context.console.Outcome(kCliTextIdentified, kExitOk);
}

void PrintMegaConfig(const CommandContext& context, const MegaConfig& config) {
    const McuInfo& model = *context.job.model;
    FILE* out = context.console.Out();
    for (int byte = 0; byte < kMegaByteCount; ++byte) {
        if (!config.read[byte]) continue;
        std::string line = std::string(kMegaByteWords[byte]) + "    ";
        line.resize(6, ' ');
        line += Hex2(config.value[byte]);
        // A further row: every bit, by its name or its number; a row of
        // MORVANE's list: the bits of its configuration dialog's boxes.
        const bool boxes = MorvaneIndexOf(&model) >= 0;
        for (int bit = 7; !boxes && bit >= 0; --bit) {
            const char* name = ConfigBitName(model, static_cast<MegaByte>(byte), bit);
            line += (name != nullptr ? "  " + std::string(name) : "  bit" + std::to_string(bit)) +
                    "=" + static_cast<char>('0' + ((config.value[byte] >> bit) & 1));
        }
        for (int bit = 7; boxes && bit >= 0; --bit)
            for (const ConfigBox& box : kConfigBoxes)
                if (box.byte == byte && box.bit == bit) {
                    // A bit the model does not name shows its number.
                    line += std::string(ConfigBoxEnabled(box, model) ? "  " : "  bit") +
                            ConfigBoxCaption(box, model) + "=" +
                            static_cast<char>('0' + ((config.value[byte] >> bit) & 1));
                }
        std::fprintf(out, "%s\n", line.c_str());
    }
    std::fputs(L("(a bit 0 is programmed)\n"), out);
}

// The values to set: an ELF file's .fuse (low, high, ext by position) and
// .lock bytes, then the command line's, which override them.
bool FuseSettings(CommandContext& context, const CliArgs& args, CliArgs* settings, int* status) {
    *settings = args;
    if (args.file.empty()) return true;
    ElfConfig elf;
    FileFailure failure;
    if (!LoadElfConfig(args.file, args.format, context.job, &elf, &failure, args.force)) {
        *status = FileOutcome(context, failure);
        return false;
    }
    static const MegaByte kByPosition[3] = {kMegaLowFuse, kMegaHighFuse, kMegaExtFuse};
    for (int k = 0; k < elf.fuseCount; ++k)
        if (!args.set[kByPosition[k]]) {
            settings->set[kByPosition[k]] = true;
            settings->value[kByPosition[k]] = elf.fuses[k];
        }
    if (elf.hasLock && !args.set[kMegaLock]) {
        settings->set[kMegaLock] = true;
        settings->value[kMegaLock] = elf.lock;
    }
    return true;
}

// The settings of args through the guard, into *config (the bytes as read):
// a byte the model lacks, or a value that may end in-system programming
// without --force, is refused. *setting: args sets a byte. kStepGoOn, or the
// refusal's exit status.
int GuardedSettings(CommandContext& context, const CliArgs& args, MegaConfig* config,
                    bool* setting) {
    Console& console = context.console;
    const McuInfo& model = *context.job.model;
    *setting = false;
    for (int byte = 0; byte < kMegaByteCount; ++byte) {
        if (!args.set[byte]) continue;
        *setting = true;
        if (!config->read[byte])
            return console.Outcome(Format(kCliTextRefusedByte, model.name).c_str(), kExitRefused);
        const FuseRisk risk =
            RiskyFuseSetting(model, static_cast<MegaByte>(byte), args.value[byte]);
        if (!risk.setting.empty() && !args.force) {
            const int status = console.Outcome(
                Format(kCliTextRefusedRisky, risk.setting.c_str()).c_str(), kExitRefused);
            console.Detail(std::string(kMegaByteWords[byte]) + "=" + Hex2(args.value[byte]) +
                           " sets " + risk.setting + ": " + risk.effect + "; --force writes it");
            return status;
        }
        config->value[byte] = args.value[byte];
    }
    return kStepGoOn;
}

// The bytes read and each setting through the guard; without settings the
// bytes printed, the command's end.
int MegaFusesReadStep(CommandContext& context, CommandRun& run) {
    Console& console = context.console;
    const McuInfo& model = *context.job.model;
    int settingsStatus = kExitUsage;
    if (!FuseSettings(context, run.args, &run.settings, &settingsStatus)) return settingsStatus;
    const CliArgs& args = run.settings;
    MegaConfig& config = run.config;
    if (ReadMegaConfig(context.job.device, model, &config) != kResultOk)
        return console.Outcome(ResultText(kResultTransferFailed), kExitTransfer);
    bool setting = false;
    const int guarded = GuardedSettings(context, args, &config, &setting);
    if (guarded != kStepGoOn || setting) return guarded;
    console.FlushPending();
    PrintMegaConfig(context, config);
    return console.Outcome(Format(kCliTextConfigRead, model.name).c_str(), kExitOk);
}

// The bytes written and read back.
int MegaFusesWriteStep(CommandContext& context, CommandRun& run) {
    Console& console = context.console;
    const McuInfo& model = *context.job.model;
    const uint32_t device = context.job.device;
    const MegaConfig& config = run.config;
    MegaByte failed = kMegaLock;
    if (WriteMegaConfig(device, model, config, &failed) != kResultOk)
        return console.Outcome(ResultText(kResultTransferFailed), kExitTransfer);
    MegaConfig back;
    uint8_t differing[kMegaByteCount] = {};
    const EngineResult proof = VerifyMegaConfig(device, model, config, &back, differing);
    if (proof == kResultTransferFailed)
        return console.Outcome(ResultText(kResultTransferFailed), kExitTransfer);
    console.FlushPending();
    PrintMegaConfig(context, back);
    for (int byte = 0; byte < kMegaByteCount; ++byte) {
        if (differing[byte] == 0) continue;
        const int status =
            console.Outcome(Format(kCliTextMegaNotTaken, model.name).c_str(), kExitVerify);
        console.Detail(std::string(kMegaByteWords[byte]) + ": wrote " + Hex2(config.value[byte]) +
                       ", reads " + Hex2(back.value[byte]));
        return status;
    }
    return console.Outcome(Format(kCliTextMegaWriteDone, model.name).c_str(), kExitOk);
}

// The AT89S5x's lock mode as it reads, printed.
int At89LockShown(CommandContext& context, CommandRun& run) {
    Console& console = context.console;
    const CliArgs& args = run.args;
    const char* name = ModelName(context);
    const uint8_t bits = run.at89Bits;
    const int32_t mode = At89LockModeOf(bits);
    console.FlushPending();
    const std::string caption = At89LockModeBits(mode) == bits ? kAt89LockButtons[mode].caption
                                                               : At89LockCaption(bits);
    std::fprintf(console.Out(), L("lock mode %d  %s\n"), static_cast<int>(mode), caption.c_str());
    if (!args.set[kMegaLock])
        return console.Outcome(Format(kCliTextConfigRead, name).c_str(), kExitOk);
    if (mode != args.value[kMegaLock]) {
        const int status = console.Outcome(Format(kCliTextAt89NotTaken, name).c_str(), kExitVerify);
        console.Detail("lock mode: wrote " + std::to_string(args.value[kMegaLock]) + ", reads " +
                       std::to_string(mode) + " (lock bits are cleared only by a chip erase)");
        return status;
    }
    return console.Outcome(Format(kCliTextAt89WriteDone, name).c_str(), kExitOk);
}

int At89LockReadStep(CommandContext& context, CommandRun& run) {
    if (ReadAt89LockBits(context.job, &run.at89Bits) != kResultOk)
        return context.console.Outcome(ResultText(kResultTransferFailed), kExitTransfer);
    return run.args.set[kMegaLock] ? kStepGoOn : At89LockShown(context, run);
}

// The lock mode written and read back once, as VerifyAt89Lock does.
int At89LockWriteStep(CommandContext& context, CommandRun& run) {
    if (WriteAt89Lock(context.job, run.args.value[kMegaLock]) != kResultOk ||
        ReadAt89LockBits(context.job, &run.at89Bits) != kResultOk)
        return context.console.Outcome(ResultText(kResultTransferFailed), kExitTransfer);
    return At89LockShown(context, run);
}

int FusesPhase(CommandContext& context, CommandRun&) {
    context.console.Phase("fuses");
    return kStepGoOn;
}

// ---- a UPDI chip's fuses, user row and lock ----

std::string LockValueText(const UpdiChip& chip, const uint8_t* lock) {
    char text[16];
    if (chip.lockBytes == 1)
        std::snprintf(text, sizeof(text), "0x%02X", lock[0]);
    else
        std::snprintf(text, sizeof(text), "0x%02X%02X%02X%02X", lock[3], lock[2], lock[1], lock[0]);
    return text;
}

// The fuse bytes by name and the lock with what it does.
void PrintUpdiConfig(CommandContext& context, const UpdiChip& chip, const uint8_t* fuses,
                     const uint8_t* lock) {
    FILE* out = context.console.Out();
    for (uint32_t offset = 0; offset < chip.fuseCount; ++offset) {
        const char* name = UpdiFuseName(chip, offset);
        if (name != nullptr) std::fprintf(out, "%-9s %s\n", name, Hex2(fuses[offset]).c_str());
    }
    std::fprintf(out, "%-9s %s  %s\n", UpdiLockName(chip), LockValueText(chip, lock).c_str(),
                 L(UpdiLockOpen(chip, lock) ? "（未加密）" : "（芯片下次复位后加密）"));
}

// The reason of a guard rule in the run's language.
const char* GuardReason(UpdiGuardRule rule) {
    switch (rule) {
    case UpdiGuardRule::UpdiPinGivenAway:
        return L("下次复位后 UPDI 引脚成为 GPIO 或复位引脚：只有高压脉冲才能恢复 UPDI");
    case UpdiGuardRule::ReservedPinSetting: return L("保留的复位引脚设置");
    case UpdiGuardRule::Locks:
        return L("芯片被加密：只有会擦除 FLASH 的芯片擦除才能解除");
    case UpdiGuardRule::CrcCheck:
        return L("芯片每次复位时校验 FLASH 的 CRC，映像中没有 CRC 时芯片不会启动");
    case UpdiGuardRule::BootBeyondFlash: return L("引导区超出 FLASH 的末尾");
    case UpdiGuardRule::CodeBeyondFlash: return L("代码区超出 FLASH 的末尾");
    case UpdiGuardRule::BootUnderImage:
        return L("从地址 0 写入的映像下设了引导区：中断向量移到引导区末尾，不再是映像的向量表");
    case UpdiGuardRule::NoApplicationCode:
        return L("没有应用代码区：引导区之后的 FLASH 是应用数据区，其中的代码不能写 FLASH 和 "
                 "EEPROM");
    case UpdiGuardRule::ImageBeyondCode:
        return L("映像越过代码区的末尾进入应用数据区，其中的代码不能写 FLASH 和 EEPROM");
    }
    return "?";
}

// fuses NAME=VALUE (and an ELF file's configuration under them) into the plan.
bool UpdiPlanOfArgs(CommandContext& context, const CliArgs& args, const UpdiChip& chip,
                    ElfUpdiConfig* plan, int* status) {
    *plan = ElfUpdiConfig();
    if (!args.file.empty()) {
        FileFailure failure;
        if (!LoadElfUpdiConfig(args.file, args.format, context.job, plan, &failure, args.force)) {
            *status = FileOutcome(context, failure);
            return false;
        }
        plan->userRowBytes = 0; // the user row goes with program, not with the fuses
    }
    for (const auto& setting : args.named) {
        if (setting.first == "lock") {
            for (uint32_t k = 0; k < chip.lockBytes; ++k)
                plan->lock[k] = static_cast<uint8_t>(setting.second >> (8 * k));
            plan->lockCount = static_cast<uint8_t>(chip.lockBytes);
            if (chip.lockBytes == 1 && setting.second > 0xFF) {
                *status = context.console.Outcome(
                    Format(kCliTextRefusedByte, ModelName(context)).c_str(), kExitRefused);
                context.console.Detail("LOCKBIT is one byte");
                return false;
            }
            continue;
        }
        uint32_t offset = 0;
        while (offset < chip.fuseCount && (UpdiFuseName(chip, offset) == nullptr ||
                                           setting.first != UpdiFuseName(chip, offset)))
            ++offset;
        if (offset == chip.fuseCount) {
            *status = context.console.Outcome(
                Format(kCliTextRefusedByte, ModelName(context)).c_str(), kExitRefused);
            context.console.Detail(setting.first + ": not a fuse of the " + ModelName(context));
            return false;
        }
        plan->fuses[offset] = static_cast<uint8_t>(setting.second);
        plan->fuseMask |= static_cast<uint16_t>(1u << offset);
    }
    return true;
}

// The fuses and lock read, the plan over them through the guard; without a
// plan the configuration printed, the command's end.
int UpdiConfigReadStep(CommandContext& context, CommandRun& run) {
    Console& console = context.console;
    const UpdiChip* chip = FindUpdiChip(ModelName(context));
    if (chip == nullptr) return console.Outcome(ResultText(kResultUnsupported), kExitIdentify);
    int status = kExitUsage;
    if (!run.planned && !UpdiPlanOfArgs(context, run.args, *chip, &run.plan, &status))
        return status;
    const ElfUpdiConfig& plan = run.plan;
    const IspProtocol& protocol = JobProtocol(context.job);
    UpdiConfigWrite& write = run.updi;
    const uint32_t imageBytes = write.imageBytes;
    write = UpdiConfigWrite();
    write.imageBytes = imageBytes;
    uint8_t lock[4] = {};
    if (protocol.readConfigArea(context.job, ConfigArea::Fuses, 0, write.fuses, chip->fuseCount) !=
            kResultOk ||
        protocol.readConfigArea(context.job, ConfigArea::Lock, 0, lock, chip->lockBytes) !=
            kResultOk)
        return console.Outcome(ResultText(kResultTransferFailed), kExitTransfer);
    const bool setting = plan.fuseMask != 0 || plan.lockCount != 0 || plan.userRowBytes != 0;
    if (!setting) {
        console.FlushPending();
        PrintUpdiConfig(context, *chip, write.fuses, lock);
        return console.Outcome(Format(kCliTextConfigRead, ModelName(context)).c_str(), kExitOk);
    }
    if (plan.fuseMask >> chip->fuseCount != 0 || plan.userRowBytes > chip->userRowBytes ||
        (plan.lockCount != 0 && plan.lockCount != chip->lockBytes)) {
        const int refused =
            console.Outcome(Format(kCliTextRefusedByte, ModelName(context)).c_str(), kExitRefused);
        console.Detail(std::string(ModelName(context)) + ": " + std::to_string(chip->fuseCount) +
                       " fuse bytes, a lock of " + std::to_string(chip->lockBytes) +
                       ", a user row of " + std::to_string(chip->userRowBytes) + " bytes");
        return refused;
    }
    for (uint32_t offset = 0; offset < chip->fuseCount; ++offset)
        if (plan.fuseMask & (1u << offset)) write.fuses[offset] = plan.fuses[offset];
    write.fusesWritten = plan.fuseMask;
    std::copy(plan.lock, plan.lock + 4, write.lock);
    write.lockCount = plan.lockCount;
    UpdiGuardFinding findings[8];
    const int found = UpdiGuardCheck(*chip, write, findings, 8);
    if (found > 0 && !run.args.force) {
        const UpdiGuardFinding& first = findings[0];
        const int refused =
            console.Outcome(Format(kCliTextRefusedRisky, first.field).c_str(), kExitRefused);
        for (int k = 0; k < std::min(found, 8); ++k) {
            const UpdiGuardFinding& f = findings[k];
            const std::string value = f.rule == UpdiGuardRule::Locks
                                          ? LockValueText(*chip, write.lock)
                                          : Hex2(f.value);
            char line[2 * kTextChars];
            std::snprintf(line, sizeof(line), L("%s=%s 设置 %s：%s；--force 可强制写入"),
                          f.rule == UpdiGuardRule::Locks ? "lock" : UpdiFuseName(*chip, f.offset),
                          value.c_str(), f.field, GuardReason(f.rule));
            console.Detail(line);
        }
        return refused;
    }
    return run.checkOnly ? kExitOk : kStepGoOn;
}

// The fuses, the user row and the lock last, written; all read back.
int UpdiConfigWriteStep(CommandContext& context, CommandRun& run) {
    Console& console = context.console;
    const UpdiChip& chip = *FindUpdiChip(ModelName(context));
    const IspProtocol& protocol = JobProtocol(context.job);
    const ElfUpdiConfig& plan = run.plan;
    // A write's own read-back that differs goes on: the read below names the byte.
    auto written = [](EngineResult result) {
        return result == kResultOk || result == kResultVerifyFailed;
    };
    for (uint32_t offset = 0; offset < chip.fuseCount; ++offset)
        if ((plan.fuseMask & (1u << offset)) &&
            !written(protocol.writeConfigArea(context.job, ConfigArea::Fuses, offset,
                                              &plan.fuses[offset], 1)))
            return console.Outcome(ResultText(kResultTransferFailed), kExitTransfer);
    bool userRowDiffers = false;
    if (plan.userRowBytes != 0) {
        const EngineResult row = protocol.writeConfigArea(context.job, ConfigArea::UserRow, 0,
                                                          plan.userRow, plan.userRowBytes);
        if (!written(row)) return console.Outcome(ResultText(kResultTransferFailed), kExitTransfer);
        userRowDiffers = row == kResultVerifyFailed;
    }
    if (plan.lockCount != 0 &&
        !written(protocol.writeConfigArea(context.job, ConfigArea::Lock, 0, plan.lock,
                                          plan.lockCount)))
        return console.Outcome(ResultText(kResultTransferFailed), kExitTransfer);
    uint8_t fuses[16] = {}, lock[4] = {};
    if (protocol.readConfigArea(context.job, ConfigArea::Fuses, 0, fuses, chip.fuseCount) !=
            kResultOk ||
        protocol.readConfigArea(context.job, ConfigArea::Lock, 0, lock, chip.lockBytes) != kResultOk)
        return console.Outcome(ResultText(kResultTransferFailed), kExitTransfer);
    console.FlushPending();
    PrintUpdiConfig(context, chip, fuses, lock);
    std::string differs;
    for (uint32_t offset = 0; offset < chip.fuseCount && differs.empty(); ++offset)
        if ((plan.fuseMask & (1u << offset)) && fuses[offset] != plan.fuses[offset]) {
            const char* name = UpdiFuseName(chip, offset);
            differs = (name != nullptr ? std::string(name) : "fuse " + std::to_string(offset)) +
                      ": wrote " + Hex2(plan.fuses[offset]) + ", reads " + Hex2(fuses[offset]);
        }
    if (differs.empty() && plan.lockCount != 0 &&
        std::memcmp(lock, plan.lock, chip.lockBytes) != 0)
        differs = std::string(UpdiLockName(chip)) + ": wrote " + LockValueText(chip, plan.lock) +
                  ", reads " + LockValueText(chip, lock);
    if (differs.empty() && userRowDiffers) differs = "USERROW: the read-back differs";
    if (!differs.empty()) {
        const int status =
            console.Outcome(Format(kCliTextMegaNotTaken, ModelName(context)).c_str(), kExitVerify);
        console.Detail(differs);
        return status;
    }
    return console.Outcome(Format(kCliTextMegaWriteDone, ModelName(context)).c_str(), kExitOk);
}

const CommandStep kMegaFuseSteps[] = {
    {0, FusesPhase},
    {0, MegaFusesReadStep},
    {kStopFirst, MegaFusesWriteStep},
};
const CommandStep kAt89LockSteps[] = {
    {0, FusesPhase},
    {0, At89LockReadStep},
    {kStopFirst, At89LockWriteStep},
};
// UPDI: the fuses are read only while the chip is not locked.
const CommandStep kUpdiConfigSteps[] = {
    {0, FusesPhase},
    {kNeedReadable, UpdiConfigReadStep},
    {kStopFirst, UpdiConfigWriteStep},
};
const CommandStep kUpdiConfigCheckSteps[] = {
    {0, FusesPhase},
    {kNeedReadable, UpdiConfigReadStep},
};

// A program file's UPDI configuration through the runner: the guard alone
// (checkOnly), or the guard, the write and the read-back.
int UpdiConfig(CommandContext& context, const CliArgs& args, const ElfUpdiConfig& plan,
               uint32_t imageBytes, bool checkOnly) {
    CommandRun run{args, false};
    run.plan = plan;
    run.planned = true;
    run.updi.imageBytes = imageBytes;
    run.checkOnly = checkOnly;
    return checkOnly ? Run(context, run, kUpdiConfigCheckSteps) : Run(context, run, kUpdiConfigSteps);
}

int Fuses(CommandContext& context, const CliArgs& args) {
    CommandRun run{args, false};
    int status = kExitUsage;
    if (!Identified(context, &status)) return status;
    // The lock and fuse bytes where the chip's protocol has them, or its lock mode.
    switch (JobProtocol(context.job).config) {
    case kConfigFuseBytes:
        return Run(context, run, kMegaFuseSteps);
    case kConfigLockMode:
        return Run(context, run, kAt89LockSteps);
    case kConfigAreas:
        return Run(context, run, kUpdiConfigSteps);
    case kConfigNone:
        break;
    }
    return context.console.Outcome(Format(kCliTextSerialNoFuses, ModelName(context)).c_str(),
                                   kExitRefused);
}

int Program(CommandContext& context, const CliArgs& args) {
    int status = kExitUsage;
    if (!Identified(context, &status)) return status;
    ChipContents contents;
    std::string text, detail;
    if (!LoadChipContents(context.job, args.file, args.format, &contents, &status, &text, &detail,
                          args.force)) {
        status = context.console.Outcome(text.c_str(), status);
        if (!detail.empty()) context.console.Detail(detail);
        return status;
    }
    if (contents.elf && !IsAvrRow(*context.job.model)) {
        const FileFailure failure = {
            kExitBadHex, BadImageText(kFormatElf),
            (args.file == "-" ? std::string("standard input") : args.file) +
                ": an AVR program (ELF machine 83), not one for the " + ModelName(context)};
        return FileOutcome(context, failure);
    }
    return ProgramChipContents(context, args, contents);
}

} // namespace

int ProgramChipContents(CommandContext& context, const CliArgs& args,
                        const ChipContents& contents) {
    int status = kExitUsage;
    if (!Identified(context, &status)) return status;
    // A memory that does not fit is refused before the other one is changed.
    const McuInfo& model = *context.job.model;
    if (contents.flash.size() > model.flashBytes ||
        (contents.hasEeprom && contents.eeprom.size() > model.eepromBytes))
        return context.console.Outcome(ResultText(kResultTooLarge), kExitTooLarge);
    // A UPDI part's configuration through its guard before the memories are
    // changed, and after them its fuses, user row and lock last.
    const uint32_t imageBytes = static_cast<uint32_t>(contents.flash.size());
    if (contents.hasUpdiConfig) {
        status = UpdiConfig(context, args, contents.updi, imageBytes, true);
        if (status != kExitOk) return status;
    }
    // The configuration bytes the file sets go through the guard before the
    // memories are changed: a refusal comes before the erase.
    CliArgs all = args;
    bool anySetting = false;
    for (int byte = 0; byte < kMegaByteCount; ++byte) {
        all.set[byte] = contents.set[byte];
        all.value[byte] = contents.value[byte];
        anySetting = anySetting || contents.set[byte];
    }
    if (anySetting) {
        const IspConfig config = JobProtocol(context.job).config;
        if (config == kConfigNone)
            return context.console.Outcome(
                Format(kCliTextSerialNoFuses, ModelName(context)).c_str(), kExitRefused);
        if (config == kConfigFuseBytes) {
            MegaConfig read;
            if (ReadMegaConfig(context.job.device, model, &read) != kResultOk)
                return context.console.Outcome(ResultText(kResultTransferFailed), kExitTransfer);
            bool setting = false;
            const int guarded = GuardedSettings(context, all, &read, &setting);
            if (guarded != kStepGoOn) return guarded;
        }
    }
    status = kExitOk;
    // The memories take the same road as write flash and write eeprom.
    if (!contents.flash.empty()) {
        status = WriteMemory(context, args, false, contents.flash.data(),
                             static_cast<uint32_t>(contents.flash.size()));
        if (status != kExitOk) return status;
    }
    if (contents.hasEeprom) {
        status = WriteMemory(context, args, true, contents.eeprom.data(),
                             static_cast<uint32_t>(contents.eeprom.size()));
        if (status != kExitOk) return status;
    }
    if (context.beforeConfig != nullptr) {
        status = context.beforeConfig(context.beforeConfigContext);
        if (status != kExitOk) return status;
    }
    if (contents.hasUpdiConfig) return UpdiConfig(context, args, contents.updi, imageBytes, false);
    // The fuse bytes through the guard and the read-back, the lock byte last.
    CliArgs fuses = args;
    for (int byte = 0; byte < kMegaByteCount; ++byte) {
        fuses.set[byte] = byte != kMegaLock && contents.set[byte];
        fuses.value[byte] = contents.value[byte];
    }
    bool anyFuse = false;
    for (int byte = 0; byte < kMegaByteCount; ++byte)
        anyFuse = anyFuse || fuses.set[byte];
    if (anyFuse) {
        status = Fuses(context, fuses);
        if (status != kExitOk) return status;
    }
    if (!contents.set[kMegaLock]) return kExitOk;
    CliArgs lock = args;
    for (int byte = 0; byte < kMegaByteCount; ++byte)
        lock.set[byte] = byte == kMegaLock;
    lock.value[kMegaLock] = contents.value[kMegaLock];
    return Fuses(context, lock);
}

const CliCommandRow kCliCommands[] = {
    {"write", kCommandWrite, 2, Write,
     "  write  flash|eeprom FILE  write what differs and verify: a flash that holds the\n"
     "                            file is left as it is, an EEPROM gets only the bytes\n"
     "                            that differ (--rewrite: everything, the flash erased)\n",
     "  write  flash|eeprom FILE  写入与文件不同之处并校验：FLASH 已与文件相同时不再\n"
     "                            烧写，EEPROM 只写入不同的字节（--rewrite：全部\n"
     "                            重写，FLASH 先擦除）\n"},
    {"verify", kCommandVerify, 2, Verify,
     "  verify flash|eeprom FILE  compare the chip with the file; nothing is written\n",
     "  verify flash|eeprom FILE  将芯片与文件比较，不写入任何内容\n"},
    {"read", kCommandRead, 2, Read,
     "  read   flash|eeprom FILE  read the whole memory into FILE, in the format its\n"
     "                            name asks for (below); replaced only when complete\n"
     "                            (a flash without its erased end, an EEPROM whole)\n",
     "  read   flash|eeprom FILE  把整个存储器读出到 FILE，格式由文件名决定（见下）；\n"
     "                            完整读出后才替换原文件（FLASH 不含末尾已擦除的\n"
     "                            部分，EEPROM 为全部内容）\n"},
    {"erase", kCommandErase, 0, Erase,
     "  erase                     chip erase (flash, lock bits; EEPROM unless EESAVE,\n"
     "                            which write flash and erase say before they erase)\n",
     "  erase                     擦除芯片（FLASH、加密位；EESAVE 未编程时也擦除\n"
     "                            EEPROM，write flash 和 erase 在擦除前会提示）\n"},
    {"reset", kCommandReset, 0, Reset, "  reset                     let the target run\n",
     "  reset                     复位并让目标芯片运行\n"},
    {"identify", kCommandIdentify, 0, Identify,
     "  identify                  the model, its signature and the bridge's chip version\n",
     "  identify                  显示型号、签名和桥接芯片的版本\n"},
    {"fuses", kCommandFuses, -1, Fuses,
     "  fuses                     print the lock and fuse bytes with their bits' names\n"
     "  fuses NAME=VALUE ...      set lock, ext, high or low (AT89S5x: lock=0..3, the\n"
     "                            lock mode; a UPDI chip: its fuses by name, WDTCFG\n"
     "                            ... BOOTEND or BOOTSIZE, and lock) and read them back\n"
     "  fuses FILE.elf [NAME=VALUE ...]  set the .fuse (low, high, ext) and .lock\n"
     "                            bytes of an avr-gcc ELF file (the values given win)\n",
     "  fuses                     显示加密位字节和熔丝位字节及各位的名称\n"
     "  fuses NAME=VALUE ...      设置 lock、ext、high 或 low（AT89S5x：lock=0..3，\n"
     "                            即加密模式；UPDI 芯片：按名称设置熔丝位 WDTCFG ...\n"
     "                            BOOTEND 或 BOOTSIZE，以及 lock）并读回校验\n"
     "  fuses FILE.elf [NAME=VALUE ...]  写入 avr-gcc ELF 文件的 .fuse（low、high、\n"
     "                            ext）和 .lock 字节（命令行给出的值优先）\n"},
    {"program", kCommandProgram, 1, Program,
     "  program FILE              every memory the file holds (an ELF file: flash,\n"
     "                            EEPROM, fuses through the same guard, a UPDI chip's\n"
     "                            user row, lock last)\n",
     "  program FILE              烧写文件所含的全部存储器（ELF 文件：FLASH、\n"
     "                            EEPROM、经同样检查的熔丝位、UPDI 芯片的用户行，\n"
     "                            最后是加密位）\n"},
};
const int kCliCommandCount = static_cast<int>(sizeof(kCliCommands) / sizeof(kCliCommands[0]));

const CliCommandRow* FindCliCommand(CliCommand command) {
    for (const CliCommandRow& row : kCliCommands)
        if (row.command == command) return &row;
    return nullptr;
}
