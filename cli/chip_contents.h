// Everything a program file holds for a chip: its flash image, its EEPROM
// image and its configuration bytes, for `program FILE`. An ELF file may
// carry all of them; a HEX or raw file holds a flash image only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config_bytes.h"
#include "engine_job.h"
#include "image_file.h"

struct ChipContents {
    bool elf = false; // read from an ELF file (an AVR program)
    std::vector<uint8_t> flash;
    bool hasEeprom = false;
    std::vector<uint8_t> eeprom;
    // The configuration bytes the file gives (lock, ext, high, low).
    bool set[kMegaByteCount] = {};
    uint8_t value[kMegaByteCount] = {};
    // A UPDI part's (a protocol of kConfigAreas): its fuses, lock and user row.
    bool hasUpdiConfig = false;
    ElfUpdiConfig updi;
};

// Loads the file at path (in the forced format, else by its content) for the
// job's model: an ELF file's flash, EEPROM (.eeprom), fuse (.fuse: low, high,
// extended by position) and lock (.lock) contents, whichever it has (a UPDI
// part's: .fuse by offset, .lock, .user_signatures); another
// format's image as the flash. An ELF file that names another MCU than the
// job's model is refused unless anyMcu (--force). False with the exit
// status, the outcome line and a detail line.
bool LoadChipContents(const EngineJob& job, const std::string& path, ImageFormat forced,
                      ChipContents* contents, int* status, std::string* text, std::string* detail,
                      bool anyMcu = false);
