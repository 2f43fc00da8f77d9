// The ELF files that avr-gcc links. Only the headers and the contents loaded
// are read, each straight from the source; every offset and size taken from
// the file is checked against the file's length in 64-bit arithmetic before
// it is used, so a truncated or hostile file is refused, never read beyond.
#include <cstdio>
#include <cstring>

#include "image_file.h"

namespace {

constexpr uint16_t kMachineAvr = 83;
constexpr uint16_t kTypeExecutable = 2;
constexpr uint32_t kFileHeaderBytes = 52;
constexpr uint32_t kProgramHeaderBytes = 32;
constexpr uint32_t kSectionHeaderBytes = 40;
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kShtProgbits = 1;
constexpr uint32_t kShtNote = 7;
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

bool Inside(uint64_t offset, uint64_t size, uint64_t n) {
    return offset <= n && size <= n - offset;
}

// A piece of loadable content: its load address and its bytes in the file.
struct Piece {
    uint32_t address;
    uint32_t offset;
    uint32_t size;
};

// The fields of the file header that the walks use.
struct Header {
    uint32_t phoff, shoff;
    uint16_t phentsize, phnum, shentsize, shnum, shstrndx;
};

bool ReadHeader(ByteSource& elf, Header* header, ImageFault* fault) {
    uint8_t h[kFileHeaderBytes];
    if (elf.Size() < kFileHeaderBytes || !elf.ReadAt(0, h, kFileHeaderBytes) || h[0] != 0x7F ||
        h[1] != 'E' || h[2] != 'L' || h[3] != 'F')
        return Fail(fault, "not an ELF file, or its header is cut short");
    if (h[4] != 1) return Fail(fault, "not a 32-bit ELF file (class %u)", h[4]);
    if (h[5] != 1) return Fail(fault, "not a little-endian ELF file (data %u)", h[5]);
    const uint16_t machine = Get16(h + 18);
    if (machine != kMachineAvr) return Fail(fault, "ELF for machine %u, not AVR (83)", machine);
    const uint16_t type = Get16(h + 16);
    if (type != kTypeExecutable)
        return Fail(fault, "ELF type %u, not a linked executable (2)", type);
    *header = {Get32(h + 28), Get32(h + 32), Get16(h + 42), Get16(h + 44),
               Get16(h + 46), Get16(h + 48), Get16(h + 50)};
    return true;
}

// Calls visit(piece) for every loadable piece with bytes; false with the
// fault when the file is not an AVR executable or a header lies outside it.
template <typename Visit> bool ForEachPiece(ByteSource& elf, ImageFault* fault, Visit visit) {
    *fault = ImageFault();
    const uint64_t n = elf.Size();
    Header h;
    if (!ReadHeader(elf, &h, fault)) return false;
    uint8_t header[kSectionHeaderBytes];
    if (h.phnum > 0) {
        if (h.phentsize < kProgramHeaderBytes)
            return Fail(fault, "program header size %u, below 32", h.phentsize);
        if (!Inside(h.phoff, uint64_t(h.phentsize) * h.phnum, n))
            return Fail(fault, "program headers beyond the end of the file");
        for (uint32_t k = 0; k < h.phnum; ++k) {
            if (!elf.ReadAt(h.phoff + uint64_t(k) * h.phentsize, header, kProgramHeaderBytes))
                return Fail(fault, "program headers beyond the end of the file");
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
    if (h.shnum == 0) return Fail(fault, "ELF file without program or section headers");
    if (h.shentsize < kSectionHeaderBytes)
        return Fail(fault, "section header size %u, below 40", h.shentsize);
    if (!Inside(h.shoff, uint64_t(h.shentsize) * h.shnum, n))
        return Fail(fault, "section headers beyond the end of the file");
    for (uint32_t k = 0; k < h.shnum; ++k) {
        if (!elf.ReadAt(h.shoff + uint64_t(k) * h.shentsize, header, kSectionHeaderBytes))
            return Fail(fault, "section headers beyond the end of the file");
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

bool ReadElfMemory(ByteSource& elf, ElfMemory memory, uint8_t* image, uint32_t* effectiveLength,
                   ImageFault* fault) {
    *effectiveLength = 0;
    const uint64_t low = memory == kElfFlash ? 0 : kElfEepromBase;
    const uint64_t high = memory == kElfFlash ? kElfEepromBase : kElfFuseBase;
    bool any = false;
    const bool walked = ForEachPiece(elf, fault, [&](const Piece& piece) {
        const uint64_t start = piece.address, end = start + piece.size;
        if (end <= low || start >= high) return true;
        if (start < low || end > high)
            return Fail(fault, "content at 0x%X to 0x%X crosses a memory's bounds", piece.address,
                        static_cast<uint32_t>(end - 1));
        const uint64_t at = start - low;
        if (at + piece.size > kImageBytes)
            return Fail(fault, "content at 0x%X, beyond the 1 MiB image", piece.address);
        // The image is erased only as far as the contents reach.
        if (at + piece.size > *effectiveLength) {
            if (at > *effectiveLength)
                std::memset(image + *effectiveLength, kErasedByte, at - *effectiveLength);
            *effectiveLength = static_cast<uint32_t>(at + piece.size);
        }
        if (!elf.ReadAt(piece.offset, image + at, piece.size))
            return Fail(fault, "content at 0x%X could not be read", piece.address);
        any = true;
        return true;
    });
    if (!walked) return false;
    if (!any)
        return Fail(fault, memory == kElfFlash ? "no flash contents (nothing below 0x810000)"
                                               : "no EEPROM contents (.eeprom, at 0x810000)");
    return true;
}

bool ReadElfConfig(ByteSource& elf, ElfConfig* config, ImageFault* fault) {
    *config = ElfConfig();
    const bool walked = ForEachPiece(elf, fault, [&](const Piece& piece) {
        const uint64_t start = piece.address, end = start + piece.size;
        if (end <= kElfFuseBase || start >= kElfMapEnd) return true;
        // The fuse bytes are one piece from 0x820000: low, high, extended.
        if (start == kElfFuseBase && piece.size <= 3 && config->fuseCount == 0) {
            if (!elf.ReadAt(piece.offset, config->fuses, piece.size))
                return Fail(fault, "content at 0x%X could not be read", piece.address);
            config->fuseCount = static_cast<uint8_t>(piece.size);
            return true;
        }
        if (start == kElfLockBase && piece.size == 1 && !config->hasLock) {
            if (!elf.ReadAt(piece.offset, &config->lock, 1))
                return Fail(fault, "content at 0x%X could not be read", piece.address);
            config->hasLock = true;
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

bool ReadElfUpdiConfig(ByteSource& elf, ElfUpdiConfig* config, ImageFault* fault) {
    *config = ElfUpdiConfig();
    uint8_t given[(kElfUpdiFuseBytes + kElfUpdiLockBytes + kElfUserRowBytes) / 8] = {};
    auto mark = [&](uint32_t bit) {
        const bool was = (given[bit / 8] >> (bit % 8)) & 1;
        given[bit / 8] = static_cast<uint8_t>(given[bit / 8] | 1u << (bit % 8));
        return !was;
    };
    uint8_t piece[kElfUserRowBytes];
    const bool walked = ForEachPiece(elf, fault, [&](const Piece& p) {
        const uint64_t start = p.address, end = start + p.size;
        if (end <= kElfFuseBase || start >= kElfUserRowEnd) return true;
        if (start >= kElfSignatureBase && end <= kElfUserRowBase) return true;
        uint32_t base, room, first;
        if (start >= kElfFuseBase && end <= kElfLockBase)
            base = kElfFuseBase, room = kElfUpdiFuseBytes, first = 0;
        else if (start >= kElfLockBase && end <= kElfSignatureBase)
            base = kElfLockBase, room = kElfUpdiLockBytes, first = kElfUpdiFuseBytes;
        else if (start >= kElfUserRowBase)
            base = kElfUserRowBase, room = kElfUserRowBytes,
            first = kElfUpdiFuseBytes + kElfUpdiLockBytes;
        else
            return Fail(fault, "content at 0x%X to 0x%X crosses a memory's bounds", p.address,
                        static_cast<uint32_t>(end - 1));
        const uint64_t at = start - base;
        if (at + p.size > room)
            return Fail(fault, "configuration at 0x%X (%u bytes) past what a UPDI part has",
                        p.address, p.size);
        if (!elf.ReadAt(p.offset, piece, p.size))
            return Fail(fault, "content at 0x%X could not be read", p.address);
        for (uint32_t k = 0; k < p.size; ++k)
            if (!mark(first + static_cast<uint32_t>(at) + k))
                return Fail(fault, "the byte at 0x%X is given twice", p.address + k);
        if (base == kElfFuseBase) {
            for (uint32_t k = 0; k < p.size; ++k) {
                config->fuses[at + k] = piece[k];
                config->fuseMask = static_cast<uint16_t>(config->fuseMask | 1u << (at + k));
            }
        } else if (base == kElfLockBase) {
            std::memcpy(config->lock + at, piece, p.size);
        } else {
            if (at + p.size > config->userRowBytes) {
                std::memset(config->userRow + config->userRowBytes, kErasedByte,
                            at + p.size - config->userRowBytes);
                config->userRowBytes = static_cast<uint32_t>(at + p.size);
            }
            std::memcpy(config->userRow + at, piece, p.size);
        }
        return true;
    });
    if (!walked) return false;
    // The lock's bytes run from its first.
    for (uint32_t k = 0; k < kElfUpdiLockBytes; ++k) {
        const uint32_t bit = kElfUpdiFuseBytes + k;
        if ((given[bit / 8] >> (bit % 8)) & 1) {
            if (config->lockCount != k)
                return Fail(fault, "lock bytes that do not start at 0x830000");
            config->lockCount = static_cast<uint8_t>(k + 1);
        }
    }
    if (config->fuseMask == 0 && config->lockCount == 0 && config->userRowBytes == 0)
        return Fail(fault, "no fuse, lock or user row bytes (.fuse, .lock, .user_signatures)");
    return true;
}

bool ReadElfMcuName(ByteSource& elf, char* name, uint32_t size) {
    ImageFault fault;
    Header h;
    if (size == 0 || !ReadHeader(elf, &h, &fault)) return false;
    const uint64_t n = elf.Size();
    if (h.shnum == 0 || h.shentsize < kSectionHeaderBytes || h.shstrndx >= h.shnum ||
        !Inside(h.shoff, uint64_t(h.shentsize) * h.shnum, n))
        return false;
    uint8_t header[kSectionHeaderBytes];
    if (!elf.ReadAt(h.shoff + uint64_t(h.shstrndx) * h.shentsize, header, kSectionHeaderBytes))
        return false;
    const uint32_t namesAt = Get32(header + 16), namesSize = Get32(header + 20);
    if (!Inside(namesAt, namesSize, n)) return false;
    static const char kNote[] = ".note.gnu.avr.deviceinfo";
    for (uint32_t k = 0; k < h.shnum; ++k) {
        if (!elf.ReadAt(h.shoff + uint64_t(k) * h.shentsize, header, kSectionHeaderBytes))
            return false;
        if (Get32(header + 4) != kShtNote) continue;
        const uint32_t nameAt = Get32(header);
        char section[sizeof(kNote)];
        if (nameAt > namesSize || namesSize - nameAt < sizeof(kNote) ||
            !elf.ReadAt(uint64_t(namesAt) + nameAt, reinterpret_cast<uint8_t*>(section),
                        sizeof(kNote)) ||
            std::memcmp(section, kNote, sizeof(kNote)) != 0)
            continue;
        // The note: name size 4, description size, type 1, "AVR\0", then the
        // description: flash start and size, SRAM start and size, EEPROM
        // start and size, the offset table (its length in bytes, itself
        // counted, then the offsets) and the string table it points into.
        uint8_t note[512];
        const uint32_t noteAt = Get32(header + 16), noteSize = Get32(header + 20);
        if (noteSize < 16 + 32 || noteSize > sizeof(note) || !Inside(noteAt, noteSize, n) ||
            !elf.ReadAt(noteAt, note, noteSize))
            return false;
        const uint32_t descSize = Get32(note + 4);
        if (Get32(note) != 4 || Get32(note + 8) != 1 || std::memcmp(note + 12, "AVR", 4) != 0 ||
            descSize > noteSize - 16)
            return false;
        const uint8_t* desc = note + 16;
        const uint32_t table = Get32(desc + 24);
        if (table < 8 || table > descSize - 24) return false;
        const uint32_t strings = 24 + table, first = Get32(desc + 28);
        if (first >= descSize - strings) return false;
        const uint8_t* text = desc + strings + first;
        const uint32_t most = descSize - strings - first;
        uint32_t length = 0;
        while (length < most && text[length] != 0)
            ++length;
        if (length == 0 || length == most || length >= size) return false;
        for (uint32_t c = 0; c < length; ++c)
            if (text[c] < 0x21 || text[c] > 0x7E) return false;
        std::memcpy(name, text, length);
        name[length] = '\0';
        return true;
    }
    return false;
}

bool ReadElfMemory(const uint8_t* elf, uint32_t n, ElfMemory memory, uint8_t* image,
                   uint32_t* effectiveLength, ImageFault* fault) {
    std::memset(image, kErasedByte, kImageBytes);
    MemorySource source(elf, n);
    return ReadElfMemory(source, memory, image, effectiveLength, fault);
}

bool ReadElfConfig(const uint8_t* elf, uint32_t n, ElfConfig* config, ImageFault* fault) {
    MemorySource source(elf, n);
    return ReadElfConfig(source, config, fault);
}

bool ReadElfUpdiConfig(const uint8_t* elf, uint32_t n, ElfUpdiConfig* config, ImageFault* fault) {
    MemorySource source(elf, n);
    return ReadElfUpdiConfig(source, config, fault);
}
