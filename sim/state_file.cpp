#include "state_file.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "claim.h"

namespace kq417sim {

namespace {

// How long a save waits for another process's save of the same file.
constexpr int kLockAttempts = 1000; // of 10 ms

bool ReadWhole(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

} // namespace

bool ReadStateFile(const std::string& path, Dump& state, std::string& error) {
    error.clear();
    state = Dump();
    std::string text;
    if (!ReadWhole(path, text)) return false;
    if (!ParseDump(text, state, error)) {
        state = Dump();
        return false;
    }
    return true;
}

bool ReplaceFileWith(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".part";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        std::remove(temporary.c_str());
        return false;
    }
#if defined(_WIN32)
    const bool moved = MoveFileExA(temporary.c_str(), path.c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    const bool moved = std::rename(temporary.c_str(), path.c_str()) == 0;
#endif
    if (!moved) std::remove(temporary.c_str());
    return moved;
}

uint64_t ExtendControlSum(uint64_t sum, const std::string& text) {
    for (const char c : text) {
        sum ^= static_cast<unsigned char>(c);
        sum *= 1099511628211ull;
    }
    return sum;
}

bool ControlSumOf(const std::string& path, uint64_t bytes, uint64_t& sum) {
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<size_t>(bytes), '\0');
    if (!in || !in.read(&text[0], static_cast<std::streamsize>(bytes))) return false;
    sum = ExtendControlSum(kControlSumStart, text);
    return true;
}

bool UpdateStateFile(const std::string& path, const std::function<void(Dump&)>& update,
                     std::string& error) {
    ClaimHandle lock = kNoClaim;
    for (int attempt = 0; attempt < kLockAttempts && lock == kNoClaim; ++attempt) {
        lock = TakeClaim(path + ".lock");
        if (lock == kNoClaim) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (lock == kNoClaim) {
        error = "cannot take " + path + ".lock";
        return false;
    }
    Dump state;
    std::string ignored;
    ReadStateFile(path, state, ignored); // a damaged file is replaced by what this process knows
    update(state);
    const bool saved = ReplaceFileWith(path, FormatDump(state));
    ReleaseClaim(lock);
    if (!saved) error = "cannot write " + path;
    return saved;
}

} // namespace kq417sim
