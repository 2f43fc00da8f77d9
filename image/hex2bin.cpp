// hex2bin IN OUT: converts the Intel HEX file IN into the flat image and writes
// its first effective-length bytes to OUT.
// Exit codes: 0 written, 1 IN is not a HEX text we accept, 2 usage or file error.
#include <cstdio>
#include <cstdint>
#include <vector>

#include "hex_image.h"

namespace {

uint8_t g_image[kImageBytes];

bool ReadWhole(const char* path, std::vector<uint8_t>& text) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(file) : -1;
    ok = size >= 0 && uint64_t(size) <= UINT32_MAX && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok) {
        text.resize(size_t(size));
        ok = std::fread(text.data(), 1, text.size(), file) == text.size();
    }
    std::fclose(file);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: hex2bin IN.hex OUT.bin\n");
        return 2;
    }
    std::vector<uint8_t> text;
    if (!ReadWhole(argv[1], text)) {
        std::fprintf(stderr, "hex2bin: cannot read %s\n", argv[1]);
        return 2;
    }
    uint32_t length = 0;
    if (!HexToImage(text.data(), uint32_t(text.size()), g_image, &length)) {
        std::fprintf(stderr, "hex2bin: %s is not a valid HEX file\n", argv[1]);
        return 1;
    }
    FILE* out = std::fopen(argv[2], "wb");
    bool ok = out != nullptr && std::fwrite(g_image, 1, length, out) == length;
    if (out != nullptr) ok = std::fclose(out) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "hex2bin: cannot write %s\n", argv[2]);
        return 2;
    }
    return 0;
}
