// hex2bin IN OUT: converts the Intel HEX file IN into the flat image and writes
// its first effective-length bytes to OUT.
// Exit codes: 0 written, 1 IN is not a HEX text we accept, 2 usage or file error.
//
// A host tool (POSIX), made to start and finish quickly: the text is mapped
// rather than read, the image asks for one huge page, and the output file is
// written over in place.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "hex_image.h"

namespace {

bool WriteWhole(const char* path, const uint8_t* bytes, uint32_t count) {
    // Written over in place and cut to length after, which costs far less than
    // truncating first when the file is already there with its blocks.
    const int file = open(path, O_WRONLY | O_CREAT, 0644);
    if (file < 0) return false;
    const uint32_t length = count;
    bool ok = true;
    while (ok && count > 0) {
        const ssize_t written = write(file, bytes, count);
        ok = written > 0;
        if (ok) {
            bytes += written;
            count -= uint32_t(written);
        }
    }
    ok = ok && ftruncate(file, off_t(length)) == 0;
    return close(file) == 0 && ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: hex2bin IN.hex OUT.bin\n");
        return 2;
    }
    const int in = open(argv[1], O_RDONLY);
    struct stat status;
    if (in < 0 || fstat(in, &status) != 0 || status.st_size > off_t(UINT32_MAX)) {
        std::fprintf(stderr, "hex2bin: cannot read %s\n", argv[1]);
        return 2;
    }
    const uint32_t length = uint32_t(status.st_size);
    const void* text = nullptr; // an empty file is no HEX text
    if (length > 0) {
        text = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, in, 0);
        if (text == MAP_FAILED) {
            std::fprintf(stderr, "hex2bin: cannot read %s\n", argv[1]);
            return 2;
        }
    }
    // One huge page where the kernel has them to give.
    constexpr size_t kHugePage = size_t(2) << 20;
    void* image = std::aligned_alloc(kHugePage, kHugePage);
    if (image != nullptr) madvise(image, kHugePage, MADV_HUGEPAGE);
    if (image == nullptr) {
        std::fprintf(stderr, "hex2bin: out of memory\n");
        return 2;
    }
    uint32_t end = 0;
    if (!HexToImage(static_cast<const uint8_t*>(text), length, static_cast<uint8_t*>(image),
                    &end)) {
        std::fprintf(stderr, "hex2bin: %s is not a valid HEX file\n", argv[1]);
        return 1;
    }
    if (!WriteWhole(argv[2], static_cast<const uint8_t*>(image), end)) {
        std::fprintf(stderr, "hex2bin: cannot write %s\n", argv[2]);
        return 2;
    }
    return 0;
}
