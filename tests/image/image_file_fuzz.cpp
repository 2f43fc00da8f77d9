// libFuzzer target for the console programmer's readers (built by
// tools/fuzz-image with clang and the address and undefined-behaviour
// sanitizers): Intel HEX with either line end, S-record and ELF.
//
// Every input goes through each reader as it is and, because random bytes
// seldom carry a right checksum, the text readers get it once more with the
// checksum of every line put right. Each reader reads the input twice: from
// memory (a block of exactly its size) and as a file that gives it a few
// bytes at a time, through the readers' buffer. Each read must end, read and
// write nothing outside its blocks (the image a block of exactly 1 MiB), and
// give the same answer both ways: the same result, effective length (at most
// 1 MiB), fault and image below the effective length (one comparison). A
// refusal must name a reason, and a line for the text formats.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image_file.h"

namespace {

int Digit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Puts the last digit pair of every line right: the two's complement of the
// bytes before it (Intel HEX, from the colon) or their ones' complement
// (S-record, after the type digit).
void FixChecksums(std::vector<uint8_t>& text, bool srec) {
    const size_t n = text.size();
    size_t start = 0;
    while (start < n) {
        size_t end = start;
        while (end < n && text[end] != '\n' && text[end] != '\r')
            ++end;
        const size_t first = start + (srec ? 2 : 1);
        if (end >= first + 4 && (end - first) % 2 == 0) {
            uint8_t sum = 0;
            bool digits = true;
            for (size_t k = first; k + 2 < end; k += 2) {
                const int high = Digit(text[k]), low = Digit(text[k + 1]);
                if (high < 0 || low < 0) {
                    digits = false;
                    break;
                }
                sum = static_cast<uint8_t>(sum + (high << 4 | low));
            }
            if (digits) {
                const uint8_t check =
                    srec ? static_cast<uint8_t>(~sum) : static_cast<uint8_t>(-sum);
                static const char kHex[] = "0123456789ABCDEF";
                text[end - 2] = static_cast<uint8_t>(kHex[check >> 4]);
                text[end - 1] = static_cast<uint8_t>(kHex[check & 0x0F]);
            }
        }
        start = end + 1;
    }
}

// The input in pieces of 1 to 16 bytes, as a pipe may give it.
class PiecesSource : public ByteSource {
  public:
    PiecesSource(const uint8_t* bytes, uint32_t n) : bytes_(bytes), n_(n) {}
    uint64_t Size() const override { return n_; }
    int32_t Read(uint8_t* to, uint32_t max) override {
        uint32_t count = 1 + (at_ * 7 + 3) % 16;
        if (count > max) count = max;
        if (count > n_ - at_) count = n_ - at_;
        std::memcpy(to, bytes_ + at_, count);
        at_ += count;
        return static_cast<int32_t>(count);
    }
    bool Rewind() override {
        at_ = 0;
        return true;
    }
    bool ReadAt(uint64_t offset, uint8_t* to, uint32_t n) override {
        if (offset > n_ || n > n_ - offset) return false;
        std::memcpy(to, bytes_ + offset, n);
        return true;
    }

  private:
    const uint8_t* bytes_;
    uint32_t n_;
    uint32_t at_ = 0;
};

uint8_t* g_image = nullptr;
uint8_t* g_piecesImage = nullptr;

using Reader = bool (*)(ByteSource&, uint8_t*, uint32_t*, ImageFault*);

// The reader from memory and in pieces: the same answer, and a sound one.
void ReadBothWays(Reader reader, const uint8_t* input, uint32_t n, bool text) {
    MemorySource memory(input, n);
    PiecesSource pieces(input, n);
    uint32_t end = 0, piecesEnd = 0;
    ImageFault fault, piecesFault;
    const bool ok = reader(memory, g_image, &end, &fault);
    if (reader(pieces, g_piecesImage, &piecesEnd, &piecesFault) != ok) std::abort();
    if (end > kImageBytes || piecesEnd != end) std::abort();
    if (std::memcmp(g_image, g_piecesImage, end) != 0) std::abort();
    if (fault.line != piecesFault.line || std::strcmp(fault.reason, piecesFault.reason) != 0)
        std::abort();
    if (ok) return;
    if (fault.reason[0] == '\0') std::abort();
    if (text != (fault.line != 0)) std::abort();
}

bool ElfFlash(ByteSource& s, uint8_t* image, uint32_t* end, ImageFault* fault) {
    return ReadElfMemory(s, kElfFlash, image, end, fault);
}
bool ElfEeprom(ByteSource& s, uint8_t* image, uint32_t* end, ImageFault* fault) {
    return ReadElfMemory(s, kElfEeprom, image, end, fault);
}

// A copy of n bytes in a block that ends with them (so that a read beyond
// them is seen), starting at an offset of n % 8 from a 64-byte boundary: the
// readers' word-wide steps meet every alignment, and the same one for the same
// input on every run, whatever addresses the allocator hands out.
uint8_t* Placed(const uint8_t* bytes, size_t n, void** block) {
    const size_t offset = n % 8;
    if (posix_memalign(block, 64, offset + (n == 0 ? 1 : n)) != 0) std::abort();
    uint8_t* at = static_cast<uint8_t*>(*block) + offset;
    if (n > 0) std::memcpy(at, bytes, n);
    return at;
}

void ReadText(const std::vector<uint8_t>& bytes, bool srec) {
    void* block = nullptr;
    uint8_t* copy = Placed(bytes.data(), bytes.size(), &block);
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    ReadBothWays(srec ? static_cast<Reader>(ReadSrec) : static_cast<Reader>(ReadIntelHex), copy, n,
                 true);
    std::free(block);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_image == nullptr) {
        g_image = static_cast<uint8_t*>(std::malloc(kImageBytes));
        g_piecesImage = static_cast<uint8_t*>(std::malloc(kImageBytes));
    }
    void* block = nullptr;
    uint8_t* input = Placed(data, size, &block);
    const uint32_t n = static_cast<uint32_t>(size);
    DetectImageFormat(input, n);

    ReadBothWays(ElfFlash, input, n, false);
    ReadBothWays(ElfEeprom, input, n, false);
    MemorySource memory(input, n);
    ElfConfig config;
    ImageFault fault;
    if (ReadElfConfig(input, n, &config, &fault)) {
        if (config.fuseCount > 3 || (config.fuseCount == 0 && !config.hasLock)) std::abort();
    } else if (fault.reason[0] == '\0') {
        std::abort();
    }
    char name[64];
    if (ReadElfMcuName(memory, name, sizeof(name)) && std::strlen(name) == 0) std::abort();
    std::free(block);

    std::vector<uint8_t> text(data, data + size);
    for (bool srec : {false, true}) {
        ReadText(text, srec);
        std::vector<uint8_t> fixed = text;
        FixChecksums(fixed, srec);
        ReadText(fixed, srec);
    }
    return 0;
}
