// The platform-independent half of morvane-cli's input files: standard input
// read once and kept, and the size rule of every file read.
#include "cli_files.h"

namespace {

// Standard input as it was read the first time.
std::vector<uint8_t> g_standardInput;
bool g_standardInputRead = false;

} // namespace

int OpenInputFile(const std::string& path, const std::atomic<int32_t>* stop,
                  std::unique_ptr<ByteSource>* source, std::string* reason) {
    source->reset();
    if (path == "-") {
        if (!g_standardInputRead) {
            const int read = ReadInputFile(path, stop, &g_standardInput, reason);
            if (read != kCliFileOk) return read;
            g_standardInputRead = true;
        }
        source->reset(new MemorySource(g_standardInput.data(), g_standardInput.size()));
        return kCliFileOk;
    }
    const int opened = OpenFileSource(path, source, reason);
    if (opened != kCliFileOk) return opened;
    const uint64_t size = (*source)->Size();
    if (size == 0 || size > kMaxInputBytes) {
        source->reset();
        *reason = size == 0 ? "empty" : "larger than 16 MiB";
        return kCliFileSizeError;
    }
    return kCliFileOk;
}
