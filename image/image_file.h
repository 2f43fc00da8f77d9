// Program files of the console programmer: Intel HEX (CR LF or LF line ends),
// Motorola S-record, AVR ELF and raw bytes to the flat image, and the
// recognition of a file's format from its first bytes. The readers touch no
// file themselves: they pull the bytes from a ByteSource, a piece at a time,
// so that a file is never held whole; the text readers keep a buffer of
// kStreamBuffer bytes, the ELF reader reads its headers and then only the
// contents it loads, straight into the image. The image has HexToImage's
// rules: kImageBytes bytes, kErasedByte where no record wrote, and an
// effective length that is the greatest end of the data stored.
#pragma once

#include <cstdint>

#include "hex_image.h"

// Where a reader takes its bytes from: a file, or bytes already in memory.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // The number of bytes (as the file was when it was opened).
    virtual uint64_t Size() const = 0;
    // Up to max bytes from the reading position, which moves on; 0 at the end,
    // -1 when the reading failed.
    virtual int32_t Read(uint8_t* to, uint32_t max) = 0;
    // Back to the first byte; false when that fails.
    virtual bool Rewind() = 0;
    // The n bytes at offset; false when they are not all there or the reading
    // failed. The reading position is undefined after it.
    virtual bool ReadAt(uint64_t offset, uint8_t* to, uint32_t n) = 0;
    // The bytes in one block when the source is memory; null for a file.
    virtual const uint8_t* Whole() const { return nullptr; }
    // True once a Read or ReadAt failed (not merely found the end).
    bool Failed() const { return failed_; }

  protected:
    bool failed_ = false;
};

// Bytes already in memory (the readers' unit tests, the fuzz target, and
// standard input, which is read once).
class MemorySource : public ByteSource {
  public:
    MemorySource(const uint8_t* bytes, uint64_t n) : bytes_(bytes), n_(n) {}
    uint64_t Size() const override { return n_; }
    int32_t Read(uint8_t* to, uint32_t max) override;
    bool Rewind() override {
        at_ = 0;
        return true;
    }
    bool ReadAt(uint64_t offset, uint8_t* to, uint32_t n) override;
    const uint8_t* Whole() const override { return bytes_; }

  private:
    const uint8_t* bytes_;
    uint64_t n_;
    uint64_t at_ = 0;
};

// The text readers' buffer: a file of any size is read through this many bytes.
constexpr uint32_t kStreamBuffer = 256u << 10;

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

// What a file's format is recognised by: its first four bytes, and the first
// three characters after an optional UTF-8 byte-order mark and blank lines
// (fewer at the end of the file: the rest are 0).
struct FileStart {
    uint8_t magic[4] = {};
    uint8_t text[3] = {};
};
FileStart ReadFileStart(ByteSource& source);

// The formats' marks: the ELF magic; ':' and two hexadecimal digits; 'S', a
// decimal digit and a hexadecimal digit.
bool StartsAsElf(const FileStart& start);
bool StartsAsIntelHex(const FileStart& start);
bool StartsAsSrec(const FileStart& start);

// ELF, Intel HEX or S-record by the marks above, raw otherwise.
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
//
// The source's form reads from its first byte and erases only what it must:
// image[0 .. *effectiveLength) holds the data and kErasedByte in its gaps;
// the bytes beyond are left as they were (also after a refusal). The form on
// a block of memory erases the whole image first.
bool ReadIntelHex(ByteSource& text, uint8_t* image, uint32_t* effectiveLength, ImageFault* fault);
bool ReadIntelHex(const uint8_t* text, uint32_t n, uint8_t* image, uint32_t* effectiveLength,
                  ImageFault* fault);

// Motorola S-records: S0 (header, passed over), S1/S2/S3 data with a 16, 24
// or 32-bit address, S5/S6 record counts (which must match the data records
// before them), S7/S8/S9 end records (nothing after one is read; a text may
// also end without one, as srec_cat writes it when it knows no start
// address). Line ends, refusals and the two forms as ReadIntelHex, and S4.
bool ReadSrec(ByteSource& text, uint8_t* image, uint32_t* effectiveLength, ImageFault* fault);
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
// nothing for that memory. The two forms as ReadIntelHex's.
bool ReadElfMemory(ByteSource& elf, ElfMemory memory, uint8_t* image, uint32_t* effectiveLength,
                   ImageFault* fault);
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
bool ReadElfConfig(ByteSource& elf, ElfConfig* config, ImageFault* fault);
bool ReadElfConfig(const uint8_t* elf, uint32_t n, ElfConfig* config, ImageFault* fault);

// The configuration of a UPDI part (tinyAVR 0/1/2, megaAVR 0, AVR Dx) as
// avr-gcc links it: .fuse from 0x820000 holds the fuse bytes by their offset
// from the fuse base (WDTCFG at 0 .. BOOTEND/BOOTSIZE at 8, up to 16), .lock
// from 0x830000 the lock (LOCKBIT, or the Dx's 4-byte key, least significant
// byte first), .user_signatures from 0x850000 the user row. The signature
// (0x840000) is passed over.
constexpr uint32_t kElfSignatureBase = 0x840000;
constexpr uint32_t kElfUserRowBase = 0x850000;
constexpr uint32_t kElfUserRowEnd = 0x860000;
constexpr uint32_t kElfUpdiFuseBytes = 16, kElfUpdiLockBytes = 4, kElfUserRowBytes = 512;

struct ElfUpdiConfig {
    uint8_t fuses[kElfUpdiFuseBytes] = {};
    uint16_t fuseMask = 0; // bit n: the file gives the fuse at offset n
    uint8_t lock[kElfUpdiLockBytes] = {};
    uint8_t lockCount = 0; // the lock bytes given, from offset 0
    uint8_t userRow[kElfUserRowBytes] = {};
    uint32_t userRowBytes = 0; // from offset 0 to the greatest end given; 0xFF in gaps
};
// Returns false with the fault as ReadElfMemory, also for fuse bytes past
// offset 15, lock bytes past 3 or not from offset 0, a user row past 512
// bytes, a byte given twice, or a file with none of the three.
bool ReadElfUpdiConfig(ByteSource& elf, ElfUpdiConfig* config, ImageFault* fault);
bool ReadElfUpdiConfig(const uint8_t* elf, uint32_t n, ElfUpdiConfig* config, ImageFault* fault);

// The MCU that avr-gcc names in the note section .note.gnu.avr.deviceinfo
// ("atmega328p", as given to -mmcu), NUL-terminated into name[size]. False
// for a file without that note (a file of another linker, a stripped one, one
// that is no ELF).
bool ReadElfMcuName(ByteSource& elf, char* name, uint32_t size);

// A raw image: the source's bytes as they are, at most kImageBytes of them
// (the effective length is the source's size). False with the fault for a
// larger source.
bool ReadRawImage(ByteSource& bytes, uint8_t* image, uint32_t* effectiveLength, ImageFault* fault);
