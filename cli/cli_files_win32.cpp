// The console programmer's files on Windows.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>

#include "cli_files.h"

namespace {

// The system's text for an error code, without its line end, and the code.
std::string SystemReason(DWORD error) {
    char text[512] = {};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, text, sizeof(text), nullptr);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                          text[length - 1] == ' ' || text[length - 1] == '.'))
        text[--length] = '\0';
    std::string reason = length > 0 ? std::string(text, length) : "system error";
    return reason + " (error " + std::to_string(error) + ")";
}

int Failure(int result, std::string* reason, DWORD error) {
    *reason = SystemReason(error);
    return result;
}

const char kDeviceName[] = "a Windows device name, not a file";

// Reads the handle to its end (at most kMaxInputBytes + 1 bytes). A pipe is
// polled, so that *stop (Ctrl+C) can end the wait for a writer.
int ReadToEnd(HANDLE file, const std::atomic<int32_t>* stop, std::vector<uint8_t>* bytes,
              std::string* reason) {
    bytes->clear();
    static uint8_t chunk[65536];
    const bool pipe = GetFileType(file) == FILE_TYPE_PIPE;
    while (bytes->size() <= kMaxInputBytes) {
        if (stop != nullptr && stop->load() != 0) return kCliFileStopped;
        DWORD waiting = 0;
        if (pipe && PeekNamedPipe(file, nullptr, 0, nullptr, &waiting, nullptr) && waiting == 0) {
            Sleep(50);
            continue;
        }
        DWORD got = 0;
        if (!ReadFile(file, chunk, sizeof(chunk), &got, nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) break;
            return Failure(kCliFileReadFailed, reason, error);
        }
        if (got == 0) break;
        bytes->insert(bytes->end(), chunk, chunk + got);
    }
    if (bytes->empty()) {
        *reason = "empty";
        return kCliFileSizeError;
    }
    if (bytes->size() > kMaxInputBytes) {
        *reason = "larger than 16 MiB";
        return kCliFileSizeError;
    }
    return kCliFileOk;
}

bool IsFolder(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A regular file read a piece at a time.
class FileSource : public ByteSource {
  public:
    FileSource(HANDLE file, uint64_t size) : file_(file), size_(size) {}
    ~FileSource() override { CloseHandle(file_); }
    uint64_t Size() const override { return size_; }
    int32_t Read(uint8_t* to, uint32_t max) override {
        DWORD got = 0;
        if (ReadFile(file_, to, max, &got, nullptr)) return static_cast<int32_t>(got);
        if (GetLastError() == ERROR_HANDLE_EOF) return 0;
        failed_ = true;
        return -1;
    }
    bool Rewind() override { return Seek(0); }
    bool ReadAt(uint64_t offset, uint8_t* to, uint32_t n) override {
        if (!Seek(offset)) return false;
        while (n > 0) {
            DWORD got = 0;
            if (!ReadFile(file_, to, n, &got, nullptr)) {
                failed_ = GetLastError() != ERROR_HANDLE_EOF;
                return false;
            }
            if (got == 0) return false;
            to += got;
            n -= got;
        }
        return true;
    }

  private:
    bool Seek(uint64_t offset) {
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(offset);
        if (SetFilePointerEx(file_, at, nullptr, FILE_BEGIN)) return true;
        failed_ = true;
        return false;
    }
    HANDLE file_;
    uint64_t size_;
};

// Opens a file on a disk for reading into *file; a device name, a folder, a
// device or another kind of handle is refused.
int OpenDiskFile(const std::string& path, HANDLE* file, std::string* reason) {
    if (IsWindowsDeviceName(path.c_str())) {
        *reason = kDeviceName;
        return kCliFileOpenFailed;
    }
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return Failure(kCliFileOpenFailed, reason, GetLastError());
    if (IsFolder(attributes) || (attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        *reason = IsFolder(attributes) ? "a folder, not a file" : "not a regular file";
        return kCliFileOpenFailed;
    }
    *file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (*file == INVALID_HANDLE_VALUE) return Failure(kCliFileOpenFailed, reason, GetLastError());
    if (GetFileType(*file) != FILE_TYPE_DISK) {
        CloseHandle(*file);
        *reason = "not a regular file";
        return kCliFileOpenFailed;
    }
    return kCliFileOk;
}

} // namespace

int OpenFileSource(const std::string& path, std::unique_ptr<ByteSource>* source,
                   std::string* reason) {
    HANDLE file = INVALID_HANDLE_VALUE;
    const int opened = OpenDiskFile(path, &file, reason);
    if (opened != kCliFileOk) return opened;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) {
        CloseHandle(file);
        *reason = "not a regular file";
        return kCliFileOpenFailed;
    }
    source->reset(new FileSource(file, static_cast<uint64_t>(size.QuadPart)));
    return kCliFileOk;
}

int ReadInputFile(const std::string& path, const std::atomic<int32_t>* stop,
                  std::vector<uint8_t>* bytes, std::string* reason) {
    bytes->clear();
    if (path == "-") {
        _setmode(_fileno(stdin), _O_BINARY);
        return ReadToEnd(GetStdHandle(STD_INPUT_HANDLE), stop, bytes, reason);
    }
    HANDLE file = INVALID_HANDLE_VALUE;
    const int opened = OpenDiskFile(path, &file, reason);
    if (opened != kCliFileOk) return opened;
    const int result = ReadToEnd(file, nullptr, bytes, reason);
    CloseHandle(file);
    return result;
}

int ReplaceOutputFile(const std::string& path, const uint8_t* bytes, size_t size,
                      std::string* reason) {
    if (IsWindowsDeviceName(path.c_str())) {
        *reason = kDeviceName;
        return kCliFileCreateFailed;
    }
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (IsFolder(attributes) || (attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
            *reason = IsFolder(attributes) ? "a folder, not a file"
                                           : "not a regular file (- writes to standard output)";
            return kCliFileCreateFailed;
        }
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
            return Failure(kCliFileCreateFailed, reason, ERROR_ACCESS_DENIED);
    }
    char temporary[MAX_PATH];
    if (GetTempFileNameA(FolderOfPath(path).c_str(), "mvc", 0, temporary) == 0)
        return Failure(kCliFileCreateFailed, reason, GetLastError());
    HANDLE file = CreateFileA(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        DeleteFileA(temporary);
        return Failure(kCliFileCreateFailed, reason, error);
    }
    DWORD error = ERROR_SUCCESS;
    while (size > 0 && error == ERROR_SUCCESS) {
        const DWORD part = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD put = 0;
        if (!WriteFile(file, bytes, part, &put, nullptr))
            error = GetLastError();
        else if (put == 0)
            error = ERROR_DISK_FULL;
        bytes += put;
        size -= put;
    }
    if (error == ERROR_SUCCESS && !FlushFileBuffers(file)) error = GetLastError();
    if (!CloseHandle(file) && error == ERROR_SUCCESS) error = GetLastError();
    if (error == ERROR_SUCCESS &&
        !MoveFileExA(temporary, path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    if (error != ERROR_SUCCESS) {
        DeleteFileA(temporary);
        return Failure(kCliFileWriteFailed, reason, error);
    }
    return kCliFileOk;
}

int WriteOutputStream(FILE* stream, const uint8_t* bytes, size_t size, std::string* reason) {
    std::fflush(stream);
    _setmode(_fileno(stream), _O_BINARY);
    errno = 0;
    const bool written = std::fwrite(bytes, 1, size, stream) == size;
    if (written && std::fflush(stream) == 0) return kCliFileOk;
    *reason = errno != 0 ? std::strerror(errno) : "cannot write to the output stream";
    return kCliFileWriteFailed;
}
