// The program file on a POSIX host (native builds and their tests).
#include <sys/stat.h>

#include <cstdio>

#include "program_file.h"

int ReadProgramFile(const char* path, uint8_t* buffer, uint32_t capacity, uint32_t* count) {
    *count = 0;
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return kFileOpenFailed;
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fclose(file);
        return kFileOpenFailed;
    }
    if (info.st_size == 0 || static_cast<uint64_t>(info.st_size) > capacity) {
        std::fclose(file);
        return kFileSizeError;
    }
    size_t size = static_cast<size_t>(info.st_size);
    size_t got = std::fread(buffer, 1, size, file);
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return kFileReadError;
    *count = static_cast<uint32_t>(got);
    return kFileReadOk;
}
