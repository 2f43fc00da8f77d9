#include "program_files.h"

#include <cstring>
#include <memory>

#include "cli_files.h"
#include "cli_language.h"
#include "cli_texts.h"
#include "file_formats.h"
#include "mcu_catalogue_more.h"
#include "outcome.h"

namespace {

// The image of the file read last.
uint8_t g_image[kImageBytes];

std::string ShownPath(const std::string& path, bool output) {
    if (path != "-") return path;
    return output ? "standard output" : "standard input";
}

bool Fail(FileFailure* failure, int status, const char* text, const std::string& detail) {
    failure->status = status;
    failure->text = text;
    failure->detail = detail;
    return false;
}

bool ReadFailure(int result, const std::string& path, const std::string& reason,
                 FileFailure* failure) {
    // The system's reason as it gives it (a Windows one in the system's language).
    const std::string detail = ShownPath(path, false) + L(": ") + Localized(reason);
    switch (result) {
    case kCliFileStopped:
        return Fail(failure, kExitStopped, kTextStopped, "");
    case kCliFileSizeError:
        return Fail(failure, kExitFile, kTextFileSizeError, detail);
    case kCliFileReadFailed:
        return Fail(failure, kExitFile, kTextFileReadError, detail);
    default:
        return Fail(failure, kExitFile, kTextOpenFailed, detail);
    }
}

bool Open(const std::string& path, const std::atomic<int32_t>* stop,
          std::unique_ptr<ByteSource>* source, FileFailure* failure) {
    std::string reason;
    const int opened = OpenInputFile(path, stop, source, &reason);
    if (opened != kCliFileOk) return ReadFailure(opened, path, reason, failure);
    return true;
}

// A read that failed part-way, after the reader has had what it got.
bool SourceFailed(const ByteSource& source, const std::string& path, FileFailure* failure) {
    if (!source.Failed()) return false;
    Fail(failure, kExitFile, kTextFileReadError, ShownPath(path, false) + ": the reading failed");
    return true;
}

// The MCU that the ELF names, where it names one and the job's model is an
// ATmega or ATtiny: the same chip (by its signature) or the refusal.
bool ForTheModel(ByteSource& elf, const std::string& path, const EngineJob& job,
                 FileFailure* failure) {
    char name[64];
    const McuInfo* model = job.model;
    if (model == nullptr || !IsAvrRow(*model) || !ReadElfMcuName(elf, name, sizeof(name)))
        return true;
    const McuInfo* named = FindMcuByName(name);
    if (named != nullptr && std::memcmp(named->signature, model->signature, 3) == 0) return true;
    const std::string shown =
        named != nullptr ? std::string(named->name) + " (" + name + ")" : name;
    return Fail(failure, kExitIdentify, ResultText(kResultWrongModel),
                ShownPath(path, false) + ": an ELF file for the " + shown + ", not the " +
                    model->name + " (--force programs it)");
}

} // namespace

bool LoadProgramImage(const std::string& path, ImageFormat forced, bool eeprom,
                      const EngineJob& job, LoadedImage* image, FileFailure* failure, bool anyMcu) {
    std::unique_ptr<ByteSource> file;
    if (!Open(path, job.stop, &file, failure)) return false;
    const FileStart start = ReadFileStart(*file);
    if (SourceFailed(*file, path, failure)) return false;
    const ImageFormat format = InputFormat(forced, path.c_str(), start);
    if (format == kFormatElf && !anyMcu && !ForTheModel(*file, path, job, failure)) return false;
    if (format != kFormatRaw) JobStatus(job, kTextConverting);
    ImageFault fault;
    const int loaded = LoadImage(*file, format, eeprom, g_image, image, &fault);
    if (SourceFailed(*file, path, failure)) return false;
    switch (loaded) {
    case kImageLoadOk:
        return true;
    case kImageLoadSizeError:
        return Fail(failure, kExitFile, kTextFileSizeError,
                    ShownPath(path, false) + ": " + std::to_string(file->Size()) +
                        " bytes, more than the 1 MiB image");
    default:
        return Fail(failure, kExitBadHex, BadImageText(format),
                    FaultLine(ShownPath(path, false), fault));
    }
}

ImageFormat OutputFormat(ImageFormat forced, const std::string& path) {
    if (forced != kFormatAuto) return forced;
    return path == "-" ? kFormatRaw : FormatOfName(path.c_str());
}

bool SaveMemoryFile(const std::string& path, ImageFormat forced, const uint8_t* memory, uint32_t n,
                    bool whole, const char* header, FILE* out, FileFailure* failure) {
    const FileFormatRow* row = FindFileFormat(OutputFormat(forced, path));
    std::string text;
    const uint8_t* bytes = memory;
    size_t size = n;
    if (row != nullptr && row->write != nullptr) {
        FormatWrite how;
        how.whole = whole;
        how.header = header;
        how.path = path.c_str();
        text = row->write(memory, n, how);
        bytes = reinterpret_cast<const uint8_t*>(text.data());
        size = text.size();
    }
    std::string reason;
    const int written = path == "-" ? WriteOutputStream(out, bytes, size, &reason)
                                    : ReplaceOutputFile(path, bytes, size, &reason);
    if (written == kCliFileOk) return true;
    return Fail(failure, kExitFile,
                written == kCliFileCreateFailed ? kCliTextCreateFailed : kCliTextWriteFailed,
                ShownPath(path, true) + L(": ") + Localized(reason));
}

namespace {

// An ELF file's configuration sections through `read` (the ATmega's .fuse
// and .lock, or a UPDI part's .fuse, .lock and .user_signatures).
template <typename Config>
bool LoadConfigSections(const std::string& path, ImageFormat forced, const EngineJob& job,
                        Config* config, FileFailure* failure, bool anyMcu,
                        bool (*read)(ByteSource&, Config*, ImageFault*)) {
    std::unique_ptr<ByteSource> file;
    if (!Open(path, job.stop, &file, failure)) return false;
    ImageFault fault;
    if (forced != kFormatAuto && forced != kFormatElf) {
        fault.line = 0;
        std::snprintf(fault.reason, sizeof(fault.reason),
                      "fuse and lock bytes come only from an ELF file");
    } else {
        if (!anyMcu && !ForTheModel(*file, path, job, failure)) return false;
        const bool done = read(*file, config, &fault);
        if (SourceFailed(*file, path, failure)) return false;
        if (done) return true;
    }
    return Fail(failure, kExitBadHex, BadImageText(kFormatElf),
                FaultLine(ShownPath(path, false), fault));
}

} // namespace

bool LoadElfConfig(const std::string& path, ImageFormat forced, const EngineJob& job,
                   ElfConfig* config, FileFailure* failure, bool anyMcu) {
    bool (*read)(ByteSource&, ElfConfig*, ImageFault*) = ReadElfConfig;
    return LoadConfigSections(path, forced, job, config, failure, anyMcu, read);
}

bool LoadElfUpdiConfig(const std::string& path, ImageFormat forced, const EngineJob& job,
                       ElfUpdiConfig* config, FileFailure* failure, bool anyMcu) {
    bool (*read)(ByteSource&, ElfUpdiConfig*, ImageFault*) = ReadElfUpdiConfig;
    return LoadConfigSections(path, forced, job, config, failure, anyMcu, read);
}
