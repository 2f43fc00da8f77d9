// read_write IN OUT: reads IN whole and writes it to OUT, with plain read and
// write calls: the floor that tools/bench-hex holds hex2bin against. OUT is
// written over in place and cut to length after, as hex2bin writes its image,
// so that the two differ only in the conversion.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: read_write IN OUT\n");
        return 2;
    }
    const int in = open(argv[1], O_RDONLY);
    struct stat status;
    if (in < 0 || fstat(in, &status) != 0) return 2;
    std::vector<char> bytes(static_cast<size_t>(status.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = read(in, bytes.data() + got, bytes.size() - got);
        if (n <= 0) return 2;
        got += static_cast<size_t>(n);
    }
    const int out = open(argv[2], O_WRONLY | O_CREAT, 0644);
    if (out < 0) return 2;
    size_t put = 0;
    while (put < bytes.size()) {
        const ssize_t n = write(out, bytes.data() + put, bytes.size() - put);
        if (n <= 0) return 2;
        put += static_cast<size_t>(n);
    }
    const bool cut = ftruncate(out, static_cast<off_t>(bytes.size())) == 0;
    return close(out) == 0 && cut ? 0 : 2;
}
