#include "production.h"

#include <cstring>
#include <ctime>

#include "cli_language.h"
#include "outcome.h"

namespace {

// ---- SHA-256 (FIPS 180-4) ----

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

uint32_t Rotate(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

class Sha256 {
  public:
    void Add(const uint8_t* bytes, size_t size) {
        for (size_t k = 0; k < size; ++k) {
            block_[used_++] = bytes[k];
            if (used_ == 64) Compress();
        }
        length_ += size;
    }
    std::string Hex() {
        const uint64_t bits = length_ * 8;
        const uint8_t one = 0x80, zero = 0;
        Add(&one, 1);
        while (used_ != 56)
            Add(&zero, 1);
        uint8_t tail[8];
        for (int k = 0; k < 8; ++k)
            tail[k] = static_cast<uint8_t>(bits >> (56 - 8 * k));
        Add(tail, 8);
        std::string hex;
        char digits[9];
        for (uint32_t word : h_) {
            std::snprintf(digits, sizeof(digits), "%08x", word);
            hex += digits;
        }
        return hex;
    }

  private:
    void Compress() {
        uint32_t w[64];
        for (int t = 0; t < 16; ++t)
            w[t] = static_cast<uint32_t>(block_[4 * t]) << 24 | block_[4 * t + 1] << 16 |
                   block_[4 * t + 2] << 8 | block_[4 * t + 3];
        for (int t = 16; t < 64; ++t) {
            const uint32_t s0 = Rotate(w[t - 15], 7) ^ Rotate(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const uint32_t s1 = Rotate(w[t - 2], 17) ^ Rotate(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6],
                 h = h_[7];
        for (int t = 0; t < 64; ++t) {
            const uint32_t t1 = h + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) +
                                ((e & f) ^ (~e & g)) + kRound[t] + w[t];
            const uint32_t t2 =
                (Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h_[0] += a;
        h_[1] += b;
        h_[2] += c;
        h_[3] += d;
        h_[4] += e;
        h_[5] += f;
        h_[6] += g;
        h_[7] += h;
        used_ = 0;
    }

    uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    uint8_t block_[64] = {};
    size_t used_ = 0;
    uint64_t length_ = 0;
};

// A JSON string: quotes, backslashes and control characters escaped; other
// bytes as they are (UTF-8 on Linux, code page 936 on Windows).
std::string Json(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof(escape), "\\u%04x", c);
            out += escape;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string SignatureText(const uint8_t* s, const char* separator) {
    char text[16];
    std::snprintf(text, sizeof(text), "%02X%s%02X%s%02X", s[0], separator, s[1], separator, s[2]);
    return text;
}

} // namespace

bool SerialBytes(const SerialPlan& plan, uint64_t value, uint8_t* bytes) {
    if (plan.width < 8 && (value >> (8 * plan.width)) != 0) return false;
    for (uint32_t k = 0; k < plan.width; ++k) {
        const uint8_t byte = static_cast<uint8_t>(value >> (8 * k));
        bytes[plan.bigEndian ? plan.width - 1 - k : k] = byte;
    }
    return true;
}

uint64_t SerialValue(const SerialPlan& plan, const uint8_t* bytes) {
    uint64_t value = 0;
    for (uint32_t k = 0; k < plan.width && k < 8; ++k)
        value |= static_cast<uint64_t>(bytes[plan.bigEndian ? plan.width - 1 - k : k]) << (8 * k);
    return value;
}

uint64_t SerialLimit(const SerialPlan& plan) {
    if (plan.width == 0) return 0;
    if (plan.width >= 8) return ~uint64_t{0} - 1;
    return (uint64_t{1} << (8 * plan.width)) - 2;
}

std::string SerialPlanFault(const SerialPlan& plan, uint32_t eepromBytes) {
    char text[160];
    if (eepromBytes == 0) return "the model has no EEPROM for a serial number";
    if (plan.address >= eepromBytes || eepromBytes - plan.address < plan.width) {
        std::snprintf(text, sizeof(text),
                      "--serial-address 0x%X with --serial-width %u ends past the %u-byte EEPROM",
                      plan.address, plan.width, eepromBytes);
        return text;
    }
    const uint64_t limit = SerialLimit(plan);
    if (plan.start > limit) {
        const bool allOnes = plan.width == 0 || plan.start == limit + 1;
        std::snprintf(text, sizeof(text),
                      allOnes ? "--serial %llu is all 0xFF in %u bytes: it reads as an erased EEPROM"
                              : "--serial %llu does not fit %u bytes",
                      static_cast<unsigned long long>(plan.start), plan.width);
        return text;
    }
    return "";
}

bool HighestSerialInLog(const std::string& text, uint64_t* highest) {
    bool found = false;
    for (const char* key : {"\"serial\":", "\"taken\":"}) {
        const size_t length = std::strlen(key);
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
            size_t k = at + length;
            if (k >= text.size() || text[k] < '0' || text[k] > '9') continue; // null
            uint64_t value = 0;
            for (; k < text.size() && text[k] >= '0' && text[k] <= '9'; ++k)
                value = value * 10 + static_cast<uint64_t>(text[k] - '0');
            if (!found || value > *highest) *highest = value;
            found = true;
        }
    }
    return found;
}

bool SerialAfter(const SerialPlan& plan, uint64_t highest, uint64_t* next) {
    const uint64_t limit = SerialLimit(plan);
    if (highest < plan.start) {
        *next = plan.start;
        return plan.start <= limit;
    }
    const uint64_t steps = (highest - plan.start) / plan.step + 1;
    if (steps > (limit - plan.start) / plan.step) return false;
    *next = plan.start + steps * plan.step;
    return true;
}

std::string Sha256Hex(const uint8_t* bytes, size_t size) {
    Sha256 hash;
    hash.Add(bytes, size);
    return hash.Hex();
}

std::string FileSha256(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return "";
    Sha256 hash;
    uint8_t buffer[8192];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        hash.Add(buffer, n);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return failed ? "" : hash.Hex();
}

const char* StatusWord(int status) {
    static const char* const kWords[] = {"ok",      "no-bridge", "identify", "file",
                                         "bad-hex", "too-large", "transfer", "verify",
                                         "stopped", "refused",   "usage",    "locked"};
    return status >= 0 && status <= kExitLocked ? kWords[status] : "failed";
}

std::string FormatChipRecord(const ChipRecord& r) {
    char number[64];
    std::string out = "{\"time\":" + Json(r.time);
    std::snprintf(number, sizeof(number), ",\"bridge\":%d,\"chip\":%u", r.bridge, r.chip);
    out += number;
    out += ",\"model\":" + Json(r.model) + ",\"signature\":" + Json(SignatureText(r.signature, ""));
    if (r.serialGiven) {
        std::snprintf(number, sizeof(number), ",\"serial\":%llu",
                      static_cast<unsigned long long>(r.serial));
        out += number;
    } else {
        out += ",\"serial\":null";
    }
    if (r.previousGiven) {
        std::snprintf(number, sizeof(number), ",\"previous_serial\":%llu",
                      static_cast<unsigned long long>(r.previous));
        out += number;
    }
    std::snprintf(number, sizeof(number), ",\"status\":%d", r.status);
    out += ",\"result\":" + Json(StatusWord(r.status)) + number + ",\"operations\":[";
    for (size_t k = 0; k < r.operations.size(); ++k) {
        const OperationRecord& op = r.operations[k];
        std::snprintf(number, sizeof(number), ",\"status\":%d", op.status);
        out += std::string(k ? "," : "") + "{\"operation\":" + Json(op.what);
        if (!op.file.empty())
            out += ",\"file\":" + Json(op.file) + ",\"sha256\":" + Json(op.sha256);
        out += ",\"result\":" + Json(StatusWord(op.status)) + number;
        if (!op.note.empty()) out += ",\"note\":" + Json(op.note);
        out += "}";
    }
    std::snprintf(number, sizeof(number), "],\"seconds\":%.3f}", r.seconds);
    return out + number;
}

std::string FormatChipLine(const ChipRecord& r) {
    char line[256];
    std::string serial = "-";
    if (r.serialGiven) serial = std::to_string(r.serial);
    std::string result = L("ok");
    if (r.status != 0) {
        char failed[128];
        std::snprintf(failed, sizeof(failed), L("FAILED (status %d)"), r.status);
        for (const OperationRecord& op : r.operations)
            if (op.status != 0) {
                std::snprintf(failed, sizeof(failed), L("FAILED %s: %s (status %d)"),
                              L(op.what.c_str()), CliStatusText(op.status), r.status);
                break;
            }
        result = failed;
    }
    std::snprintf(line, sizeof(line), L("chip %u  bridge %d  %s %s  serial %s  %s  %.2f s"), r.chip,
                  r.bridge, r.model.c_str(), SignatureText(r.signature, " ").c_str(),
                  serial.c_str(), result.c_str(), r.seconds);
    return line;
}

std::string FormatTakenRecord(const std::string& time, int bridge, uint32_t chip,
                              uint64_t serial) {
    char number[96];
    std::snprintf(number, sizeof(number), ",\"bridge\":%d,\"chip\":%u,\"taken\":%llu}", bridge,
                  chip, static_cast<unsigned long long>(serial));
    return "{\"time\":" + Json(time) + number;
}

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#if defined(_WIN32)
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

namespace {

constexpr uint8_t kIdentified = 0;
constexpr uint8_t kBridgeLost = 1;      // kResultTransferFailed
constexpr uint8_t kNothingAnswers = 19; // kResultNoAnswer

// One line at the log's end, flushed.
bool AppendRecord(FILE* log, const std::string& text) {
    const std::string record = text + "\n";
    return std::fwrite(record.data(), 1, record.size(), log) == record.size() &&
           std::fflush(log) == 0;
}

} // namespace

LineSummary RunLine(const LineHooks& hooks, const LineSettings& settings) {
    LineSummary summary;
    SerialCounter serials(settings.serial);
    uint32_t chips = 0;
    void* context = hooks.context;
    auto lost = [&](uint8_t code) {
        summary.bridgeLost = true;
        summary.status = ExitOfResult(code);
    };
    FILE* err = settings.err != nullptr ? settings.err : settings.out;
    while (!hooks.stopRequested(context)) {
        if (settings.serial.enabled && !serials.HasNext()) {
            std::fprintf(err, L("bridge %d: no serial number left: %llu is the last that %u bytes hold\n"),
                         settings.bridge, static_cast<unsigned long long>(SerialLimit(settings.serial)),
                         settings.serial.width);
            summary.status = kExitTooLarge;
            break;
        }
        ChipRecord chip;
        chip.bridge = settings.bridge;
        uint8_t code = hooks.identify(context, &chip);
        if (code == kBridgeLost) {
            lost(code);
            break;
        }
        if (code == kNothingAnswers) {
            hooks.pause(context, settings.pollMs);
            continue;
        }
        const double start = hooks.seconds(context);
        chip.chip = ++chips;
        chip.time = UtcNow();
        if (code == kIdentified) {
            if (settings.serial.enabled) {
                chip.serialGiven = true;
                chip.serial = serials.Take();
                // Taken before the chip sees it: a run killed meanwhile never
                // hands it out again.
                if (settings.log && !AppendRecord(settings.log, FormatTakenRecord(
                                                                    chip.time, chip.bridge,
                                                                    chip.chip, chip.serial))) {
                    summary.status = kExitFile;
                    break;
                }
            }
            hooks.program(context, &chip);
        } else {
            chip.status = ExitOfResult(code); // a chip that is not the model
        }
        chip.seconds = hooks.seconds(context) - start;
        if (chip.status == 0) {
            ++summary.passed;
        } else {
            ++summary.failed;
            summary.status = chip.status;
        }
        std::fprintf(settings.out, "%s\n", FormatChipLine(chip).c_str());
        std::fflush(settings.out);
        if (settings.log && !AppendRecord(settings.log, FormatChipRecord(chip))) {
            summary.status = kExitFile;
            break;
        }
        // Until it is taken out (identification no longer answers), or
        // another chip is seen in its place: one of another signature, or
        // one that does not hold what this one was given (a swap within
        // one poll).
        while (!hooks.stopRequested(context)) {
            ChipRecord again;
            code = hooks.identify(context, &again);
            if (code == kBridgeLost) {
                lost(code);
                break;
            }
            if (code == kNothingAnswers) break;
            if (std::memcmp(again.signature, chip.signature, 3) != 0) break;
            if (code == kIdentified && hooks.sameChip != nullptr && !hooks.sameChip(context))
                break;
            hooks.pause(context, settings.pollMs);
        }
        if (summary.bridgeLost) break;
    }
    std::fprintf(settings.out, L("bridge %d: %u chips, %u passed, %u failed%s\n"), settings.bridge,
                 summary.passed + summary.failed, summary.passed, summary.failed,
                 summary.bridgeLost ? L(", the bridge was lost") : "");
    std::fflush(settings.out);
    return summary;
}
