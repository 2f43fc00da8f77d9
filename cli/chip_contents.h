// Everything a program file holds for a chip: its flash image, its EEPROM
// image and its configuration bytes, for `program FILE`. An ELF file may
// carry all of them; a HEX or raw file holds a flash image only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config_bytes.h"
#include "engine_job.h"

struct ChipContents {
    std::vector<uint8_t> flash;
    bool hasEeprom = false;
    std::vector<uint8_t> eeprom;
    // The configuration bytes the file gives (lock, ext, high, low).
    bool set[kMegaByteCount] = {};
    uint8_t value[kMegaByteCount] = {};
};

// Loads the file at path for the job's model. False with the exit status,
// the outcome line and a detail line (empty when none).
bool LoadChipContents(const EngineJob& job, const std::string& path, ChipContents* contents,
                      int* status, std::string* text, std::string* detail);
