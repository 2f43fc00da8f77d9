// The ELF files that avr-gcc links. Every offset and size read from the file is
// checked against the file's length in 64-bit arithmetic before it is used, so
// a truncated or hostile file is refused, never read beyond.
#include <cstdio>
#include <cstring>

#include "image_file.h"

namespace {

constexpr uint16_t kMachineAvr = 83;
constexpr uint16_t kTypeExecutable = 2;
constexpr uint32_t kProgramHeaderBytes = 32;
constexpr uint32_t kSectionHeaderBytes = 40;
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kShtProgbits = 1;
constexpr uint32_t kShfAlloc = 2;

uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool Fail(ImageFault* fault, const char* format, uint32_t a = 0, uint32_t b = 0) {
    fault->line = 0;
    std::snprintf(fault->reason, sizeof(fault->reason), format, a, b);
    return false;
}

bool Inside(uint64_t offset, uint64_t size, uint32_t n) {
    return offset <= n && size <= n - offset;
}

// A piece of loadable content: its load address and its bytes in the file.
struct Piece {
    uint32_t address;
    uint32_t offset;
    uint32_t size;
};

// Calls visit(piece) for every loadable piece with bytes; false with the
// fault when the file is not an AVR executable or a header lies outside it.
template <typename Visit>
bool ForEachPiece(const uint8_t* elf, uint32_t n, ImageFault* fault, Visit visit) {
    *fault = ImageFault();
    if (n < 52 || elf[0] != 0x7F || elf[1] != 'E' || elf[2] != 'L' || elf[3] != 'F')
        return Fail(fault, "not an ELF file, or its header is cut short");
    if (elf[4] != 1) return Fail(fault, "not a 32-bit ELF file (class %u)", elf[4]);
    if (elf[5] != 1) return Fail(fault, "not a little-endian ELF file (data %u)", elf[5]);
    const uint16_t machine = Get16(elf + 18);
    if (machine != kMachineAvr) return Fail(fault, "ELF for machine %u, not AVR (83)", machine);
    const uint16_t type = Get16(elf + 16);
    if (type != kTypeExecutable)
        return Fail(fault, "ELF type %u, not a linked executable (2)", type);
    const uint32_t phoff = Get32(elf + 28), shoff = Get32(elf + 32);
    const uint16_t phentsize = Get16(elf + 42), phnum = Get16(elf + 44);
    const uint16_t shentsize = Get16(elf + 46), shnum = Get16(elf + 48);

    if (phnum > 0) {
        if (phentsize < kProgramHeaderBytes)
            return Fail(fault, "program header size %u, below 32", phentsize);
        if (!Inside(phoff, uint64_t(phentsize) * phnum, n))
            return Fail(fault, "program headers beyond the end of the file");
        for (uint32_t k = 0; k < phnum; ++k) {
            const uint8_t* header = elf + phoff + uint64_t(k) * phentsize;
            if (Get32(header) != kPtLoad) continue;
            const Piece piece = {Get32(header + 12), Get32(header + 4), Get32(header + 16)};
            if (piece.size == 0) continue;
            if (!Inside(piece.offset, piece.size, n))
                return Fail(fault, "segment at 0x%X beyond the end of the file", piece.address);
            if (!visit(piece)) return false;
        }
        return true;
    }
    // No program headers: the allocated sections with content, at their address.
    if (shnum == 0) return Fail(fault, "ELF file without program or section headers");
    if (shentsize < kSectionHeaderBytes)
        return Fail(fault, "section header size %u, below 40", shentsize);
    if (!Inside(shoff, uint64_t(shentsize) * shnum, n))
        return Fail(fault, "section headers beyond the end of the file");
    for (uint32_t k = 0; k < shnum; ++k) {
        const uint8_t* header = elf + shoff + uint64_t(k) * shentsize;
        if (Get32(header + 4) != kShtProgbits || (Get32(header + 8) & kShfAlloc) == 0) continue;
        const Piece piece = {Get32(header + 12), Get32(header + 16), Get32(header + 20)};
        if (piece.size == 0) continue;
        if (!Inside(piece.offset, piece.size, n))
            return Fail(fault, "section at 0x%X beyond the end of the file", piece.address);
        if (!visit(piece)) return false;
    }
    return true;
}

} // namespace

bool ReadElfMemory(const uint8_t* elf, uint32_t n, ElfMemory memory, uint8_t* image,
                   uint32_t* effectiveLength, ImageFault* fault) {
    std::memset(image, kErasedByte, kImageBytes);
    *effectiveLength = 0;
    const uint64_t low = memory == kElfFlash ? 0 : kElfEepromBase;
    const uint64_t high = memory == kElfFlash ? kElfEepromBase : kElfFuseBase;
    bool any = false;
    const bool walked = ForEachPiece(elf, n, fault, [&](const Piece& piece) {
        const uint64_t start = piece.address, end = start + piece.size;
        if (end <= low || start >= high) return true;
        if (start < low || end > high)
            return Fail(fault, "content at 0x%X to 0x%X crosses a memory's bounds", piece.address,
                        static_cast<uint32_t>(end - 1));
        const uint64_t at = start - low;
        if (at + piece.size > kImageBytes)
            return Fail(fault, "content at 0x%X, beyond the 1 MiB image", piece.address);
        std::memcpy(image + at, elf + piece.offset, piece.size);
        if (at + piece.size > *effectiveLength)
            *effectiveLength = static_cast<uint32_t>(at + piece.size);
        any = true;
        return true;
    });
    if (!walked) return false;
    if (!any)
        return Fail(fault, memory == kElfFlash ? "no flash contents (nothing below 0x810000)"
                                               : "no EEPROM contents (.eeprom, at 0x810000)");
    return true;
}

bool ReadElfConfig(const uint8_t* elf, uint32_t n, ElfConfig* config, ImageFault* fault) {
    *config = ElfConfig();
    const bool walked = ForEachPiece(elf, n, fault, [&](const Piece& piece) {
        const uint64_t start = piece.address, end = start + piece.size;
        if (end <= kElfFuseBase || start >= kElfMapEnd) return true;
        // The fuse bytes are one piece from 0x820000: low, high, extended.
        if (start == kElfFuseBase && piece.size <= 3 && config->fuseCount == 0) {
            std::memcpy(config->fuses, elf + piece.offset, piece.size);
            config->fuseCount = static_cast<uint8_t>(piece.size);
            return true;
        }
        if (start == kElfLockBase && piece.size == 1 && !config->hasLock) {
            config->hasLock = true;
            config->lock = elf[piece.offset];
            return true;
        }
        return Fail(fault, "fuse or lock contents at 0x%X (%u bytes) that no ATmega has",
                    piece.address, piece.size);
    });
    if (!walked) return false;
    if (config->fuseCount == 0 && !config->hasLock)
        return Fail(fault, "no fuse or lock bytes (.fuse at 0x820000, .lock at 0x830000)");
    return true;
}
