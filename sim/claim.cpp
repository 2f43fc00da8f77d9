#include "claim.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace kq417sim {

#if defined(_WIN32)
// Opened without sharing: a second open, in any process, fails while this
// handle lives.
ClaimHandle TakeClaim(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    return file == INVALID_HANDLE_VALUE ? kNoClaim : reinterpret_cast<ClaimHandle>(file);
}

void ReleaseClaim(ClaimHandle handle) {
    if (handle != kNoClaim) CloseHandle(reinterpret_cast<HANDLE>(handle));
}
#else
ClaimHandle TakeClaim(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return kNoClaim;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return kNoClaim;
    }
    return fd;
}

void ReleaseClaim(ClaimHandle handle) {
    if (handle != kNoClaim) close(static_cast<int>(handle));
}
#endif

} // namespace kq417sim
