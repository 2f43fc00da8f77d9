// The program file on Windows.
#include <windows.h>

#include "program_file.h"

int ReadProgramFile(const char* path, uint8_t* buffer, uint32_t capacity, uint32_t* count) {
    *count = 0;
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return kFileOpenFailed;
    DWORD high = 0;
    DWORD size = GetFileSize(file, &high);
    // A size that cannot be determined counts as too great.
    if (size == 0 || size == INVALID_FILE_SIZE || high != 0 || size > capacity) {
        CloseHandle(file);
        return kFileSizeError;
    }
    DWORD got = 0;
    BOOL ok = ReadFile(file, buffer, size, &got, nullptr);
    CloseHandle(file);
    if (!ok) return kFileReadError;
    *count = got;
    return kFileReadOk;
}
