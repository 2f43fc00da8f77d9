#include "program_files.h"

#include <vector>

#include "cli_files.h"
#include "hex_writer.h"
#include "outcome.h"
#include "srec_writer.h"
#include "cli_texts.h"

namespace {

// The file read last: a raw image's data points into it.
std::vector<uint8_t> g_fileBytes;
// The image of a HEX, S-record or ELF file.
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
    const std::string detail = ShownPath(path, false) + ": " + reason;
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

bool ReadWhole(const std::string& path, const std::atomic<int32_t>* stop, FileFailure* failure) {
    std::string reason;
    const int read = ReadInputFile(path, stop, &g_fileBytes, &reason);
    if (read != kCliFileOk) return ReadFailure(read, path, reason, failure);
    return true;
}

} // namespace

bool LoadProgramImage(const std::string& path, ImageFormat forced, bool eeprom,
                      const EngineJob& job, LoadedImage* image, FileFailure* failure) {
    if (!ReadWhole(path, job.stop, failure)) return false;
    const uint32_t n = static_cast<uint32_t>(g_fileBytes.size());
    const ImageFormat format = InputFormat(forced, path.c_str(), g_fileBytes.data(), n);
    if (format != kFormatRaw) JobStatus(job, kTextConverting);
    ImageFault fault;
    switch (LoadImage(g_fileBytes.data(), n, format, eeprom, g_image, image, &fault)) {
    case kImageLoadOk:
        return true;
    case kImageLoadSizeError:
        return Fail(failure, kExitFile, kTextFileSizeError,
                    ShownPath(path, false) + ": " + std::to_string(n) +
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
    std::string text;
    const uint8_t* bytes = memory;
    size_t size = n;
    switch (OutputFormat(forced, path)) {
    case kFormatIhex:
        text = whole ? WholeImageToHex(memory, n) : ImageToHex(memory, n);
        break;
    case kFormatSrec:
        text = ImageToSrec(memory, n, header, SrecAddressBytesOfName(path.c_str()), whole);
        break;
    default:
        break;
    }
    if (!text.empty()) {
        bytes = reinterpret_cast<const uint8_t*>(text.data());
        size = text.size();
    }
    std::string reason;
    const int written = path == "-" ? WriteOutputStream(out, bytes, size, &reason)
                                    : ReplaceOutputFile(path, bytes, size, &reason);
    if (written == kCliFileOk) return true;
    return Fail(failure, kExitFile,
                written == kCliFileCreateFailed ? kCliTextCreateFailed : kCliTextWriteFailed,
                ShownPath(path, true) + ": " + reason);
}

bool LoadElfConfig(const std::string& path, ImageFormat forced, const EngineJob& job,
                   ElfConfig* config, FileFailure* failure) {
    if (!ReadWhole(path, job.stop, failure)) return false;
    ImageFault fault;
    if (forced != kFormatAuto && forced != kFormatElf) {
        fault.line = 0;
        std::snprintf(fault.reason, sizeof(fault.reason),
                      "fuse and lock bytes come only from an ELF file");
    } else if (ReadElfConfig(g_fileBytes.data(), static_cast<uint32_t>(g_fileBytes.size()), config,
                             &fault)) {
        return true;
    }
    return Fail(failure, kExitBadHex, BadImageText(kFormatElf),
                FaultLine(ShownPath(path, false), fault));
}
