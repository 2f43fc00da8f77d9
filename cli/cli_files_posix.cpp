// The console programmer's files on a POSIX host (native builds and their tests).
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli_files.h"

namespace {

int Failure(int result, std::string* reason, int error) {
    *reason = std::strerror(error);
    return result;
}

// Reads fd to its end, at most kMaxInputBytes + 1 bytes (one more tells a
// file that is too large). For a pipe or terminal the wait is polled so that
// *stop can end it.
int ReadToEnd(int fd, bool polled, const std::atomic<int32_t>* stop, std::vector<uint8_t>* bytes,
              std::string* reason) {
    bytes->clear();
    uint8_t chunk[65536];
    while (bytes->size() <= kMaxInputBytes) {
        if (polled) {
            pollfd wanted = {fd, POLLIN, 0};
            const int ready = poll(&wanted, 1, 100);
            if (stop != nullptr && stop->load() != 0) return kCliFileStopped;
            if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        }
        const ssize_t got = read(fd, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Failure(kCliFileReadFailed, reason, errno);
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

bool WriteAll(int fd, const uint8_t* bytes, size_t size, int* error) {
    while (size > 0) {
        const ssize_t put = write(fd, bytes, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            *error = put < 0 ? errno : ENOSPC;
            return false;
        }
        bytes += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

// A regular file read a piece at a time.
class FileSource : public ByteSource {
  public:
    FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
    ~FileSource() override { close(fd_); }
    uint64_t Size() const override { return size_; }
    int32_t Read(uint8_t* to, uint32_t max) override {
        for (;;) {
            const ssize_t got = read(fd_, to, max);
            if (got >= 0) return static_cast<int32_t>(got);
            if (errno == EINTR) continue;
            failed_ = true;
            return -1;
        }
    }
    bool Rewind() override {
        if (lseek(fd_, 0, SEEK_SET) == 0) return true;
        failed_ = true;
        return false;
    }
    bool ReadAt(uint64_t offset, uint8_t* to, uint32_t n) override {
        while (n > 0) {
            const ssize_t got = pread(fd_, to, n, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) failed_ = true;
            if (got <= 0) return false;
            to += got;
            offset += static_cast<uint64_t>(got);
            n -= static_cast<uint32_t>(got);
        }
        return true;
    }

  private:
    int fd_;
    uint64_t size_;
};

// Opens a regular file for reading into *fd (still O_NONBLOCK), its status in
// *info; a folder, a FIFO or a device is refused. O_NONBLOCK: opening a FIFO
// that nobody writes returns at once, and the type test refuses it.
int OpenRegularFile(const std::string& path, int* fd, struct stat* info, std::string* reason) {
    *fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (*fd < 0) return Failure(kCliFileOpenFailed, reason, errno);
    if (fstat(*fd, info) != 0) {
        const int error = errno;
        close(*fd);
        return Failure(kCliFileOpenFailed, reason, error);
    }
    if (!S_ISREG(info->st_mode)) {
        close(*fd);
        *reason = S_ISDIR(info->st_mode) ? "a folder, not a file" : "not a regular file";
        return kCliFileOpenFailed;
    }
    return kCliFileOk;
}

} // namespace

int OpenFileSource(const std::string& path, std::unique_ptr<ByteSource>* source,
                   std::string* reason) {
    int fd = -1;
    struct stat info;
    const int opened = OpenRegularFile(path, &fd, &info, reason);
    if (opened != kCliFileOk) return opened;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    source->reset(new FileSource(fd, static_cast<uint64_t>(info.st_size)));
    return kCliFileOk;
}

int ReadInputFile(const std::string& path, const std::atomic<int32_t>* stop,
                  std::vector<uint8_t>* bytes, std::string* reason) {
    bytes->clear();
    if (path == "-") {
        struct stat info;
        const bool regular = fstat(0, &info) == 0 && S_ISREG(info.st_mode);
        return ReadToEnd(0, !regular, stop, bytes, reason);
    }
        int fd = -1;
    struct stat info;
    const int opened = OpenRegularFile(path, &fd, &info, reason);
    if (opened != kCliFileOk) return opened;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const int result = ReadToEnd(fd, false, stop, bytes, reason);
    close(fd);
    return result;
}

int ReplaceOutputFile(const std::string& path, const uint8_t* bytes, size_t size,
                      std::string* reason) {
    struct stat old;
    const bool exists = stat(path.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        *reason = S_ISDIR(old.st_mode) ? "a folder, not a file"
                                       : "not a regular file (- writes to standard output)";
        return kCliFileCreateFailed;
    }
    if (exists && access(path.c_str(), W_OK) != 0)
        return Failure(kCliFileCreateFailed, reason, errno);
    const std::string folder = FolderOfPath(path);
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary = folder + "/." + name + ".XXXXXX";
    const int fd = mkstemp(&temporary[0]);
    if (fd < 0) return Failure(kCliFileCreateFailed, reason, errno);

    int error = 0;
    const mode_t mask = umask(0);
    umask(mask);
    bool done = WriteAll(fd, bytes, size, &error);
    if (done && fsync(fd) != 0) {
        error = errno;
        done = false;
    }
    if (done && fchmod(fd, exists ? (old.st_mode & 07777) : (0666 & ~mask)) != 0) {
        error = errno;
        done = false;
    }
    if (close(fd) != 0 && done) {
        error = errno;
        done = false;
    }
    if (done && rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
        done = false;
    }
    if (!done) {
        unlink(temporary.c_str());
        return Failure(kCliFileWriteFailed, reason, error);
    }
    // The rename itself reaches the disk with the folder.
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        fsync(folderFd);
        close(folderFd);
    }
    return kCliFileOk;
}

int WriteOutputStream(FILE* stream, const uint8_t* bytes, size_t size, std::string* reason) {
    errno = 0;
    const bool written = std::fwrite(bytes, 1, size, stream) == size;
    if (written && std::fflush(stream) == 0) return kCliFileOk;
    return Failure(kCliFileWriteFailed, reason, errno != 0 ? errno : EIO);
}
