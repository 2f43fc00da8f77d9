// The readers' sources in memory, the recognition of a file's format, and raw
// images.
#include "image_file.h"

#include <cstdio>
#include <cstring>

int32_t MemorySource::Read(uint8_t* to, uint32_t max) {
    const uint64_t left = n_ - at_;
    const uint32_t count = left < max ? static_cast<uint32_t>(left) : max;
    if (count > 0) std::memcpy(to, bytes_ + at_, count);
    at_ += count;
    return static_cast<int32_t>(count);
}

bool MemorySource::ReadAt(uint64_t offset, uint8_t* to, uint32_t n) {
    if (offset > n_ || n > n_ - offset) return false;
    if (n > 0) std::memcpy(to, bytes_ + offset, n);
    return true;
}

namespace {

bool IsHexDigit(uint8_t c) {
    const uint8_t lower = static_cast<uint8_t>(c | 0x20);
    return (c >= '0' && c <= '9') || (lower >= 'a' && lower <= 'f');
}

} // namespace

FileStart ReadFileStart(ByteSource& source) {
    FileStart start;
    source.ReadAt(0, start.magic, source.Size() < 4 ? 0 : 4);
    if (!source.Rewind()) return start;
    // A piece at a time past the byte-order mark and the blank lines.
    uint8_t piece[4096];
    uint32_t got = 0, at = 0, kept = 0;
    bool first = true;
    for (;;) {
        if (at == got) {
            const int32_t read = source.Read(piece, sizeof(piece));
            if (read <= 0) break;
            got = static_cast<uint32_t>(read);
            at = 0;
            if (first && got >= 3 && piece[0] == 0xEF && piece[1] == 0xBB && piece[2] == 0xBF)
                at = 3;
            first = false;
            continue;
        }
        const uint8_t c = piece[at++];
        if (kept == 0 && (c == '\r' || c == '\n')) continue;
        start.text[kept++] = c;
        if (kept == 3) break;
    }
    source.Rewind();
    return start;
}

bool StartsAsElf(const FileStart& start) {
    return start.magic[0] == 0x7F && start.magic[1] == 'E' && start.magic[2] == 'L' &&
           start.magic[3] == 'F';
}

bool StartsAsIntelHex(const FileStart& start) {
    return start.text[0] == ':' && IsHexDigit(start.text[1]) && IsHexDigit(start.text[2]);
}

bool StartsAsSrec(const FileStart& start) {
    return start.text[0] == 'S' && start.text[1] >= '0' && start.text[1] <= '9' &&
           IsHexDigit(start.text[2]);
}

ImageFormat DetectImageFormat(const uint8_t* bytes, uint32_t n) {
    MemorySource source(bytes, n);
    const FileStart start = ReadFileStart(source);
    if (StartsAsElf(start)) return kFormatElf;
    if (StartsAsIntelHex(start)) return kFormatIhex;
    if (StartsAsSrec(start)) return kFormatSrec;
    return kFormatRaw;
}

bool ReadRawImage(ByteSource& bytes, uint8_t* image, uint32_t* effectiveLength, ImageFault* fault) {
    *fault = ImageFault();
    *effectiveLength = 0;
    const uint64_t n = bytes.Size();
    if (n > kImageBytes) {
        std::snprintf(fault->reason, sizeof(fault->reason), "%llu bytes, more than the 1 MiB image",
                      static_cast<unsigned long long>(n));
        return false;
    }
    if (!bytes.ReadAt(0, image, static_cast<uint32_t>(n))) {
        std::snprintf(fault->reason, sizeof(fault->reason), "the file ended early");
        return false;
    }
    *effectiveLength = static_cast<uint32_t>(n);
    return true;
}
