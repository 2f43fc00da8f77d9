// The console programmer's program files as its commands use them: the image
// a write or verify takes, the file a read writes, the fuse and lock bytes of
// an ELF file. Each failure comes with its exit status, its outcome line and
// the detail line that names the path and the cause.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine_job.h"
#include "image_file.h"
#include "image_load.h"

struct FileFailure {
    int status = 0;             // the exit status (outcome.h)
    const char* text = nullptr; // the outcome line
    std::string detail;         // "path: reason" or "path line N: reason"
};

// Reads path ("-": standard input, which the job's stop request stops
// awaiting; read once, the later calls take the same bytes) and loads it for
// flash or EEPROM in the forced format or the one its content (or name)
// shows; a HEX, S-record or ELF file with the job's status text for a
// conversion first. An ELF file that names its MCU must name the job's model
// (an ATmega or ATtiny) unless anyMcu (--force): else the wrong-model status.
// True with *image (its data stays valid until the next call); false with
// *failure.
bool LoadProgramImage(const std::string& path, ImageFormat forced, bool eeprom,
                      const EngineJob& job, LoadedImage* image, FileFailure* failure,
                      bool anyMcu = false);

// The format a read writes: forced, else by the name ("-": raw).
ImageFormat OutputFormat(ImageFormat forced, const std::string& path);

// Writes memory[0..n) to path in OutputFormat's format (an S-record file's
// header names the memory), through a temporary file renamed over it, or
// to out for "-". A HEX or S-record text leaves the erased end of the memory
// out unless `whole`. True when written; false with *failure.
bool SaveMemoryFile(const std::string& path, ImageFormat forced, const uint8_t* memory, uint32_t n,
                    bool whole, const char* header, FILE* out, FileFailure* failure);

// The .fuse and .lock bytes of the ELF file at path. False with *failure for
// a file that cannot be read, is not such an ELF, or (unless anyMcu) names
// another MCU than the job's model.
bool LoadElfConfig(const std::string& path, ImageFormat forced, const EngineJob& job,
                   ElfConfig* config, FileFailure* failure, bool anyMcu = false);

// The .fuse, .lock and .user_signatures contents of the ELF file at path for
// a UPDI part, as LoadElfConfig.
bool LoadElfUpdiConfig(const std::string& path, ImageFormat forced, const EngineJob& job,
                       ElfUpdiConfig* config, FileFailure* failure, bool anyMcu = false);
