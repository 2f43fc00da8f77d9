// file2bin IN OUT [eeprom]: a program file to the flat image, as morvane-cli
// reads it (its file source, the table of formats, the row's reader), without
// a bridge and without the size that the command refuses: a host tool that
// measures the readers against the usual converters (tools/bench-formats).
// Writes the image's first effective-length bytes. Exit codes: 0 written,
// 1 the file was refused (the reason on standard error), 2 usage or file error.
#include <cstdio>
#include <memory>
#include <string>

#include "cli_files.h"
#include "file_formats.h"

namespace {

uint8_t g_image[kImageBytes];

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "eeprom")) {
        std::fprintf(stderr, "usage: file2bin IN OUT [eeprom]\n");
        return 2;
    }
    std::unique_ptr<ByteSource> file;
    std::string reason;
    if (OpenInputFile(argv[1], nullptr, &file, &reason) != kCliFileOk) {
        std::fprintf(stderr, "file2bin: %s: %s\n", argv[1], reason.c_str());
        return 2;
    }
    const FileFormatRow* row = FileFormatOfStart(ReadFileStart(*file));
    uint32_t count = 0;
    ImageFault fault;
    const bool read = row->read(*file, argc == 4, g_image, &count, &fault);
    if (file->Failed()) {
        std::fprintf(stderr, "file2bin: %s: the reading failed\n", argv[1]);
        return 2;
    }
    if (!read) {
        std::fprintf(stderr, "file2bin: %s (%s) line %u: %s\n", argv[1], row->name, fault.line,
                     fault.reason);
        return 1;
    }
    // Written plainly, as the converters it is measured against write.
    FILE* out = std::fopen(argv[2], "wb");
    const bool written = out != nullptr && std::fwrite(g_image, 1, count, out) == count;
    if (out == nullptr || std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "file2bin: cannot write %s\n", argv[2]);
        return 2;
    }
    return 0;
}
