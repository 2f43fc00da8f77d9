// The console programmer's table of program file formats: one row per
// format, and everything about a format is in its row: its -F name, how its
// content is recognised, its reader, its writer, the output names that ask
// for it and its lines in the help. Detection, reading, writing, the -F
// option, the output-by-name rule and the help all walk this table.
#pragma once

#include <cstdint>
#include <string>

#include "cli_language.h"

#include "image_file.h"

// What a writer gets besides the memory.
struct FormatWrite {
    bool whole = false;      // every byte, the erased end too
    const char* header = ""; // what the memory is ("MEGA16 FLASH"), for a header record
    const char* path = "";   // the output's name
};

struct FileFormatRow {
    ImageFormat format;
    const char* name; // for -F
    // Recognises the format by the file's first bytes; null for the format
    // that a file has when no row recognises it (raw, the last row).
    bool (*starts)(const FileStart& start);
    // The output names (extensions, upper case, null-ended) that ask for the
    // format; a file so named that its content does not show is still read
    // in it (and refused by its reader) when readByName.
    const char* const* extensions;
    bool readByName;
    uint32_t maxBytes; // the largest file read
    // The flash or EEPROM image into image (kImageBytes); count its effective length.
    bool (*read)(ByteSource& file, bool eeprom, uint8_t* image, uint32_t* count, ImageFault* fault);
    // The memory's text; null for a format that is only read.
    std::string (*write)(const uint8_t* memory, uint32_t n, const FormatWrite& how);
    const char* refused; // the outcome line for a file its reader refused
    const char* help;    // what the format is, for the help's list
    const char* helpChinese; // and for the Chinese help's
};

extern const FileFormatRow kFileFormats[];
extern const int kFileFormatCount;

// The row of a format (kFormatAuto: null).
const FileFormatRow* FindFileFormat(ImageFormat format);
// The row whose -F name is word, case ignored; null for none.
const FileFormatRow* FileFormatNamed(const char* word);
// The first row that recognises the start; the raw row when none does.
const FileFormatRow* FileFormatOfStart(const FileStart& start);
// "ihex, srec, elf or raw" ("ihex、srec、elf 或 raw").
std::string FileFormatNames(CliLanguage language = CliLanguage::English);
// The help's lines on files: one per row, then the rules they share.
std::string FileFormatHelp(CliLanguage language);
