#include "download_steps.h"

#include <cstdio>
#include <cstring>

#include "app_state.h"
#include "morvane_engine.h"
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

uint8_t IdentifyJobMcu() {
    const EngineJob job = MorvaneJob();
    JobStatus(job, kTextIdentifying);
    return ReportIdentification(job, IdentifyMcu());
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

int RunDownloadSteps(int32_t eepromFlag) {
    const EngineResult identified = IdentifyJobMcu();
    if (IdentificationFailed(identified)) return identified;

    const uint8_t* programData = nullptr;
    uint32_t byteCount = 0;
    if (LoadProgramData(g_programFilePath, &programData, &byteCount) != kFileReadOk)
        return kJobFileFailed;
    // In the fast serial mode, the proof that the hardware stream reaches this
    // ATmega intact, before anything is written; a chip too slow for it takes
    // the job bit-banged.
    EngineJob job = MorvaneJob();
    bool bitBanged = false;
    const EngineResult path = ChooseTransferPath(&job, &bitBanged);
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
