#include "download_steps.h"

#include <cstdio>
#include <cstring>

#include "app_state.h"
#include "engine_state.h"
#include "hex_image.h"
#include "identify.h"
#include "mcu_catalogue.h"
#include "program_file.h"
#include "programming.h"
#include "stream_proof.h"
#include "texts.h"

namespace {

constexpr int kMessageChars = 256;

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

bool EndsInHex(const char* name, size_t length) {
    if (length < 3) return false;
    const char* tail = name + length - 3;
    for (int i = 0; i < 3; ++i) {
        char c = tail[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != "HEX"[i]) return false;
    }
    return true;
}

// The last name of the path as the file system opens it: *name points into
// the path, the result is its length (0 for a path that ends in a folder).
size_t OpenedNameLength(const char* path, const char** name) {
    size_t end = std::strlen(path);
    // A path in the \\?\ form reaches the file system as it stands.
    if (std::strncmp(path, "\\\\?\\", 4) == 0) {
        size_t start = end;
        while (start > 4 && path[start - 1] != '\\')
            --start;
        *name = path + start;
        return end - start;
    }
    // Otherwise the names "." and ".." are resolved, and the dots and blanks
    // that end the last name are dropped: "prog.hex. ." and "prog.hex\." open
    // prog.hex.
    int up = 0; // ".." names still to pass
    for (;;) {
        size_t start = end;
        while (start > 0 && !IsSeparator(path[start - 1]))
            --start;
        size_t length = end - start;
        const char* part = path + start;
        if (length == 2 && part[0] == '.' && part[1] == '.') {
            ++up;
        } else if (!(length == 1 && part[0] == '.')) {
            if (up == 0 || length == 0) {
                while (length > 0 && (part[length - 1] == '.' || part[length - 1] == ' '))
                    --length;
                *name = part;
                return length;
            }
            --up;
        }
        if (start == 0) {
            *name = path;
            return 0;
        }
        end = start - 1;
    }
}

} // namespace

bool IsHexPath(const char* path) {
    const char* name = nullptr;
    size_t length = OpenedNameLength(path, &name);
    return EndsInHex(name, length);
}

const char* ProgrammingResultText(uint8_t code, uint32_t byteCount, char* buffer, int size) {
    switch (code) {
    case kResultOk:
        std::snprintf(buffer, static_cast<size_t>(size), kTextDownloaded,
                      static_cast<int>(byteCount));
        return buffer;
    case kResultTransferFailed:
        return ResultText(kResultTransferFailed);
    case kResultStopped:
    case kResultTooLarge:
    case kResultVerifyFailed:
        return ResultText(code);
    default:
        return kTextUnknownError;
    }
}

namespace {

EngineResult ReportIdentification(const EngineJob& job, EngineResult identified) {
    const char* failure = IdentificationFailureText(identified);
    if (failure != nullptr) JobStatus(job, failure);
    return identified;
}

} // namespace

uint8_t IdentifyJobMcu(const EngineJob& job, const McuInfo* rows, int32_t count,
                       const McuInfo** found) {
    JobStatus(job, kTextIdentifying);
    return ReportIdentification(job, IdentifyMcu(job, rows, count, found));
}

uint8_t IdentifyJobMcu(const EngineJob& job, const McuInfo* const* rows, int32_t count,
                       const McuInfo** found) {
    JobStatus(job, kTextIdentifying);
    return ReportIdentification(job, IdentifyMcu(job, rows, count, found));
}

uint8_t IdentifyJobMcu() {
    const EngineJob job = MorvaneJob();
    JobStatus(job, kTextIdentifying);
    return ReportIdentification(job, IdentifyMcu());
}

bool IdentificationFailed(uint8_t code) {
    return IdentificationFailureText(code) != nullptr;
}

int LoadProgramData(const EngineJob& job, const char* path, const uint8_t** data,
                    uint32_t* byteCount, uint32_t* fileBytes) {
    const int read = ReadProgramFile(path, g_rawFileBuffer, kFileBufferBytes, byteCount);
    if (fileBytes != nullptr) *fileBytes = *byteCount;
    switch (read) {
    case kFileOpenFailed:
        JobStatus(job, kTextOpenFailed);
        return read;
    case kFileSizeError:
        JobStatus(job, kTextFileSizeError);
        return read;
    case kFileReadError:
        JobStatus(job, kTextFileReadError);
        return read;
    default:
        break;
    }

    *data = g_rawFileBuffer;
    if (IsHexPath(path)) {
        JobStatus(job, kTextConverting);
        if (HexToImage(g_rawFileBuffer, *byteCount, g_imageBuffer, byteCount) == 0) {
            JobStatus(job, kTextBadHex);
            return kFileHexRefused;
        }
        *data = g_imageBuffer;
    }
    return kFileReadOk;
}

int LoadProgramData(const char* path, const uint8_t** data, uint32_t* byteCount,
                    uint32_t* fileBytes) {
    return LoadProgramData(MorvaneJob(), path, data, byteCount, fileBytes);
}

uint8_t ProgramJobData(const EngineJob& job, int32_t eepromFlag, const uint8_t* data,
                       uint32_t byteCount) {
    char message[kMessageChars];
    const char* name = (job.model != nullptr ? *job.model : kMcuList[kMcuAuto]).name;
    EngineResult programmed;
    if (eepromFlag == 1) {
        std::snprintf(message, sizeof(message), kTextProgrammingEeprom, name);
        JobStatus(job, message);
        programmed = ProgramEeprom(job, data, byteCount);
    } else {
        std::snprintf(message, sizeof(message), kTextProgrammingFlash, name);
        JobStatus(job, message);
        programmed = ProgramFlash(job, data, byteCount);
    }
    JobStatus(job, ProgrammingResultText(programmed, byteCount, message, sizeof(message)));
    return programmed;
}

uint8_t ProgramJobData(int32_t eepromFlag, const uint8_t* data, uint32_t byteCount) {
    return ProgramJobData(MorvaneJob(), eepromFlag, data, byteCount);
}

namespace {

// In the fast serial mode, the proof that the hardware stream reaches this
// ATmega intact, before anything is written: a chip on a clock too slow for
// the stream (a new one on its 1 MHz oscillator) takes the job bit-banged, put
// back in programming mode first, since the stream may have shifted garbage
// into it. kResultOk with *job on the path proven, or the failure of a
// transfer or of the new identification.
EngineResult ChooseTransferPath(EngineJob* job) {
    if (!JobFast(*job) || job->model == nullptr || !IsAvrRow(*job->model)) return kResultOk;
    bool proven = false;
    if (ProveHardwareStream(job->device, *job->model, &proven) != kResultOk)
        return kResultTransferFailed;
    if (proven) return kResultOk;
    job->fast = nullptr;
    const McuInfo* found = nullptr;
    return IdentifyMcu(*job, job->model, 1, &found);
}

} // namespace

int RunDownloadSteps(int32_t eepromFlag) {
    const EngineResult identified = IdentifyJobMcu();
    if (IdentificationFailed(identified)) return identified;

    const uint8_t* programData = nullptr;
    uint32_t byteCount = 0;
    if (LoadProgramData(g_programFilePath, &programData, &byteCount) != kFileReadOk)
        return kJobFileFailed;
    EngineJob job = MorvaneJob();
    const EngineResult path = ChooseTransferPath(&job);
    if (path != kResultOk) {
        const char* failure = IdentificationFailureText(path);
        char message[kMessageChars];
        JobStatus(job, failure != nullptr
                           ? failure
                           : ProgrammingResultText(path, byteCount, message, sizeof(message)));
        return path;
    }
    return ProgramJobData(job, eepromFlag, programData, byteCount);
}
