// A production line's bookkeeping, apart from the bridge: serial numbers
// written into each chip's EEPROM, the chip's line and its log record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// --serial START [--serial-step N] [--serial-address A] [--serial-width W]
// [--serial-order le|be]: chip k (from 0) gets START + k * STEP, written as W
// bytes (1..8) at EEPROM address A, least significant byte first (le) or
// most significant first (be).
struct SerialPlan {
    bool enabled = false;
    uint64_t start = 0;
    uint64_t step = 1;
    uint32_t address = 0;
    uint32_t width = 4;
    bool bigEndian = false;
    // --serial-restart: START even where the log holds higher numbers.
    bool restart = false;
    // --serial-new-only: a chip that holds a number already is refused.
    bool newOnly = false;
};

// The W bytes of value in the plan's order; false when value needs more.
bool SerialBytes(const SerialPlan& plan, uint64_t value, uint8_t* bytes);
// The number that W bytes in the plan's order hold.
uint64_t SerialValue(const SerialPlan& plan, const uint8_t* bytes);

// The highest number the plan's width (1..8) holds whose bytes are not all
// 0xFF: an EEPROM cell reads 0xFF when erased, so such a number could not be
// told from a chip that holds none.
uint64_t SerialLimit(const SerialPlan& plan);

// Why the plan cannot number a chip of a model with eepromBytes of EEPROM
// (0: no EEPROM); empty when it can. The bytes must lie inside the EEPROM,
// and the first number must fit the width without reading as erased (the
// width itself, 1..8, is the command line's to check).
std::string SerialPlanFault(const SerialPlan& plan, uint32_t eepromBytes);

// The highest serial number that a log's text holds (a chip's "serial" or a
// number recorded as "taken"); false when it holds none.
bool HighestSerialInLog(const std::string& text, uint64_t* highest);

// The first number of the plan's sequence above highest (start itself when
// highest is below it); false when that number passes SerialLimit.
bool SerialAfter(const SerialPlan& plan, uint64_t highest, uint64_t* next);

// The numbers of one run: each chip that reaches its operations takes the
// next one, whether it passes or fails, so that no number is given twice; a
// failed chip's number is logged as failed and the next chip gets the one
// after it.
class SerialCounter {
  public:
    explicit SerialCounter(const SerialPlan& plan)
        : plan_(plan), next_(plan.start), left_(plan.start <= SerialLimit(plan)) {}
    // Whether a number is left below SerialLimit.
    bool HasNext() const { return left_; }
    uint64_t Take() {
        const uint64_t value = next_;
        left_ = SerialLimit(plan_) - value >= plan_.step;
        next_ += plan_.step;
        return value;
    }
    uint64_t next() const { return next_; }

  private:
    SerialPlan plan_;
    uint64_t next_;
    bool left_;
};

// The SHA-256 of bytes, as 64 lower-case hex digits.
std::string Sha256Hex(const uint8_t* bytes, size_t size);
// The SHA-256 of a file's contents; empty when it cannot be read.
std::string FileSha256(const std::string& path);

// One operation as the record shows it.
struct OperationRecord {
    std::string what;   // "write flash", "fuses", ...
    std::string file;   // empty without one
    std::string sha256; // of the file
    int status = 0;     // the operation's exit status
    std::string note;   // "unchanged", "12 bytes written", ...
};

struct ChipRecord {
    std::string time; // UTC, ISO 8601
    int bridge = 0;
    uint32_t chip = 0; // 1, 2, ... in the run
    std::string model;
    uint8_t signature[3] = {};
    bool serialGiven = false;
    uint64_t serial = 0;
    // The number the chip held at the serial's address when it was seated
    // (its bytes not all 0xFF).
    bool previousGiven = false;
    uint64_t previous = 0;
    int status = 0; // 0: passed; else the first failed operation's exit status
    std::vector<OperationRecord> operations;
    double seconds = 0;
};

// The status's word in records: "ok", "no-bridge", "identify", "file",
// "bad-hex", "too-large", "transfer", "verify", "stopped", "refused", "usage",
// "locked".
const char* StatusWord(int status);
// One JSON object on one line (no newline).
std::string FormatChipRecord(const ChipRecord& record);
// The console's line for the chip.
std::string FormatChipLine(const ChipRecord& record);
// The record of a number taken for a chip before it is written (no newline).
std::string FormatTakenRecord(const std::string& time, int bridge, uint32_t chip, uint64_t serial);
// The current time for records.
std::string UtcNow();

// ---- the line: chip after chip on one bridge ----

// What the line needs of the programmer. identify tries the chip quietly:
// 0 (kResultOk) when a chip of the model answers (model and signature filled
// in), kResultNoAnswer when none does, kResultTransferFailed when the bridge
// is lost, another code for a chip that answers but is not the model.
// program runs the operations on the identified chip (chip->serial set when
// the plan gives numbers) and fills in its operations and status.
struct LineHooks {
    void* context = nullptr;
    uint8_t (*identify)(void* context, ChipRecord* chip) = nullptr;
    void (*program)(void* context, ChipRecord* chip) = nullptr;
    // While the line waits for the finished chip to leave and a chip of its
    // signature answers: whether it is still that chip (what it was given is
    // still there). Null: by the signature alone.
    bool (*sameChip)(void* context) = nullptr;
    void (*pause)(void* context, uint32_t ms) = nullptr;
    bool (*stopRequested)(void* context) = nullptr;
    double (*seconds)(void* context) = nullptr; // a steady clock
};

struct LineSettings {
    SerialPlan serial;
    int bridge = 0;
    FILE* out = nullptr;   // one line per chip, the summary
    FILE* err = nullptr;   // why the line ends early (null: out)
    FILE* log = nullptr;   // one record per chip (null: none)
    uint32_t pollMs = 200; // between identification attempts
};

struct LineSummary {
    uint32_t passed = 0;
    uint32_t failed = 0;
    int status =
        0; // 0; the last failed chip's status; a lost bridge's; 3: the log could not be written
    bool bridgeLost = false;
};

// Waits for a chip, takes its number (recorded in the log, flushed, before
// the chip is programmed), programs it, prints its line and appends its
// record (flushed), waits until it is taken out, and so on until
// stopRequested; a failed chip never ends the run, a lost bridge, a log that
// cannot be written or the end of the numbers (status 5) does. Ends with the
// summary line.
LineSummary RunLine(const LineHooks& hooks, const LineSettings& settings);
