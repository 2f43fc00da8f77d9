// libFuzzer target for the console programmer's readers (built by
// tools/fuzz-image with clang and the address and undefined-behaviour
// sanitizers): Intel HEX with either line end, S-record and ELF.
//
// Every input goes through each reader as it is and, because random bytes
// seldom carry a right checksum, the text readers get it once more with the
// checksum of every line put right. The input is a block of exactly its size,
// the image a block of exactly 1 MiB. Each read must end, read and write
// nothing outside its blocks, and on success leave an effective length of at
// most 1 MiB with every byte at or above it erased; a refusal must name a
// reason, and a line for the text formats.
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
                const uint8_t check = srec ? static_cast<uint8_t>(~sum) : static_cast<uint8_t>(-sum);
                static const char kHex[] = "0123456789ABCDEF";
                text[end - 2] = static_cast<uint8_t>(kHex[check >> 4]);
                text[end - 1] = static_cast<uint8_t>(kHex[check & 0x0F]);
            }
        }
        start = end + 1;
    }
}

void Check(bool ok, const uint8_t* image, uint32_t end, const ImageFault& fault, bool text) {
    if (ok) {
        if (end > kImageBytes) std::abort();
        for (uint32_t a = end; a < kImageBytes; ++a)
            if (image[a] != kErasedByte) std::abort();
        return;
    }
    if (fault.reason[0] == '\0') std::abort();
    if (text != (fault.line != 0)) std::abort();
}

uint8_t* g_image = nullptr;

void ReadText(const std::vector<uint8_t>& bytes, bool srec) {
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(bytes.size() + 1));
    if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
    uint32_t end = 0;
    ImageFault fault;
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    const bool ok = srec ? ReadSrec(copy, n, g_image, &end, &fault)
                         : ReadIntelHex(copy, n, g_image, &end, &fault);
    Check(ok, g_image, end, fault, true);
    std::free(copy);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_image == nullptr) g_image = static_cast<uint8_t*>(std::malloc(kImageBytes));
    uint8_t* input = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
    if (size > 0) std::memcpy(input, data, size);
    const uint32_t n = static_cast<uint32_t>(size);
    DetectImageFormat(input, n);

    uint32_t end = 0;
    ImageFault fault;
    for (ElfMemory memory : {kElfFlash, kElfEeprom}) {
        const bool ok = ReadElfMemory(input, n, memory, g_image, &end, &fault);
        Check(ok, g_image, end, fault, false);
    }
    ElfConfig config;
    if (ReadElfConfig(input, n, &config, &fault)) {
        if (config.fuseCount > 3 || (config.fuseCount == 0 && !config.hasLock)) std::abort();
    } else if (fault.reason[0] == '\0') {
        std::abort();
    }
    std::free(input);

    std::vector<uint8_t> text(data, data + size);
    for (bool srec : {false, true}) {
        ReadText(text, srec);
        std::vector<uint8_t> fixed = text;
        FixChecksums(fixed, srec);
        ReadText(fixed, srec);
    }
    return 0;
}
