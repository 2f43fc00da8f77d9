// Program files of the console programmer: Intel HEX (CR LF or LF line ends),
// Motorola S-record and AVR ELF text to the flat image, and the recognition of
// a file's format from its first bytes. Like HexToImage these readers touch no
// file and allocate nothing: bytes in, image out. The image has the same rules
// as HexToImage's: kImageBytes bytes, kErasedByte where no record wrote, and
// an effective length that is the greatest end of the data stored.
#pragma once

#include <cstdint>

#include "hex_image.h"

enum ImageFormat : uint8_t {
    kFormatAuto, // recognised from the content
    kFormatIhex,
    kFormatSrec,
    kFormatElf,
    kFormatRaw,
};

// Why a file was refused: the line of a text format (1 for the first line; 0
// for ELF, which has none) and a short English reason.
struct ImageFault {
    uint32_t line = 0;
    char reason[112] = {};
};

// ELF when the bytes begin with the ELF magic; Intel HEX when the first
// character after an optional UTF-8 byte-order mark and blank lines is ':'
// followed by two hexadecimal digits; S-record when it is 'S', a digit and a
// hexadecimal digit; raw otherwise.
ImageFormat DetectImageFormat(const uint8_t* bytes, uint32_t n);

// Intel HEX records, each ended by CR LF, LF or the end of the text; blank
// lines and a leading byte-order mark are passed over, and nothing after the
// end record (type 01) is read. The address rules are HexToImage's (and
// objcopy's): the segment base (type 02, × 16) and the linear base (type 04,
// × 65536) both stay in force and both add into every data address, which
// does not wrap at 64 KiB. Types 03 and 05 (start address) are checked and
// passed over.
// Returns false with the fault for a bad character, an odd number of digits,
// a byte count that does not match the record, a checksum, a record type,
// data at kImageBytes or beyond, or a text without an end record.
bool ReadIntelHex(const uint8_t* text, uint32_t n, uint8_t* image, uint32_t* effectiveLength,
                  ImageFault* fault);

// Motorola S-records: S0 (header, passed over), S1/S2/S3 data with a 16, 24
// or 32-bit address, S5/S6 record counts (which must match the data records
// before them), S7/S8/S9 end records (nothing after one is read; a text may
// also end without one, as srec_cat writes it when it knows no start
// address). Line ends and refusals as ReadIntelHex, and S4.
bool ReadSrec(const uint8_t* text, uint32_t n, uint8_t* image, uint32_t* effectiveLength,
              ImageFault* fault);

// An AVR ELF file as avr-gcc links it: 32-bit little-endian, machine 83,
// an executable. Its loadable contents (the PT_LOAD program headers at their
// load address, or without program headers the allocated PROGBITS sections)
// lie in avr-gcc's memory map: flash below 0x810000, EEPROM from 0x810000,
// fuse bytes from 0x820000, lock byte from 0x830000 (anything from 0x840000,
// the signature, is passed over).
constexpr uint32_t kElfEepromBase = 0x810000;
constexpr uint32_t kElfFuseBase = 0x820000;
constexpr uint32_t kElfLockBase = 0x830000;
constexpr uint32_t kElfMapEnd = 0x840000;

enum ElfMemory : uint8_t { kElfFlash, kElfEeprom };

// The flash or EEPROM contents into the image (EEPROM addresses relative to
// 0x810000). Returns false with the fault for a file that is not such an ELF,
// has a header or content outside the file, data beyond the image, or
// nothing for that memory.
bool ReadElfMemory(const uint8_t* elf, uint32_t n, ElfMemory memory, uint8_t* image,
                   uint32_t* effectiveLength, ImageFault* fault);

// The .fuse bytes (low, high, extended by position) and the .lock byte.
struct ElfConfig {
    uint8_t fuses[3] = {};
    uint8_t fuseCount = 0; // 0..3
    bool hasLock = false;
    uint8_t lock = 0xFF;
};
// Returns false with the fault as ReadElfMemory, also for more than three
// fuse bytes, more than one lock byte, or a file that has neither.
bool ReadElfConfig(const uint8_t* elf, uint32_t n, ElfConfig* config, ImageFault* fault);
