// Runs of the real morvane-cli drawn at random: a chain of commands on a chip
// of one of the known models, with its contents, clock, fuse and lock bytes
// and at most one fault (a stop, a failing call, an unplug, a bit error in the
// hardware stream); a reference model that says what the chip must hold
// afterwards and which exit statuses may end the run; and the check of a run's
// dump against it.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace roads {

using Bytes = std::vector<uint8_t>;

// A model as its datasheet describes it.
struct Part {
    const char* word; // the simulator's `target` word
    bool at89;
    uint32_t flash, page, eeprom;
    int eesaveFuse; // 0 none, 1 low fuse, 2 high fuse
    int eesaveBit;
    uint8_t high, low; // as shipped (low: only where EESAVE sits in it)
};
const std::vector<Part>& Parts();

// What a chip holds.
struct Chip {
    Bytes flash, eeprom;
    uint8_t lock = 0xFF, low = 0xFF, high = 0xFF, ext = 0xFF;
    bool operator==(const Chip& o) const {
        return flash == o.flash && eeprom == o.eeprom && lock == o.lock && low == o.low &&
               high == o.high && ext == o.ext;
    }
};

enum class Op {
    WriteFlash, WriteEeprom, VerifyFlash, VerifyEeprom, ReadFlash, ReadEeprom, Erase,
    FuseEesave, // the fuse byte that holds EESAVE, with EESAVE toggled
    FuseLock,   // lock=0xFC (ATmega: lock bit protection mode 3)
    Program
};
const char* OpName(Op op);

enum class Format { Raw, Hex, Elf };

// A file of the run. image: the bytes it holds from address 0 (its effective
// length); an ELF file may also hold an EEPROM image and a lock byte.
struct File {
    std::string name;
    Format format = Format::Raw;
    Bytes image;
    bool hasEeprom = false;
    Bytes eeprom;
    int lock = -1;
};

struct Command {
    Op op;
    int file = -1;     // index into Run::files (write, verify, program); read: the output
    uint8_t value = 0; // FuseEesave: the value written
};

enum class Fault {
    None,
    InterruptEnable,    // Ctrl+C at the first programming enable (identification)
    InterruptFlashRead, // ... at the first read of flash byte 0
    InterruptErase,     // ... at the first chip erase
    InterruptPageWrite, // ... at a flash page write
    InterruptEepromWrite,
    FailCall,   // one library call fails
    FailFrom,   // every call of a function from its N-th on fails
    Unplug,     // the bridge is pulled out after N calls
    StreamError, // one answer byte of the stream proof arrives with a bit flipped
    InterruptFuseRead // Ctrl+C at the first read of a fuse or the lock byte (table cases only)
};
const char* FaultName(Fault fault);

struct Stuck {
    bool eeprom;
    uint32_t address;
    uint8_t mask, value;
};

struct Run {
    uint64_t seed = 0;
    int index = 0;
    int part = 0;
    uint32_t clockHz = 0; // 0: no clock-hz line
    Chip before;          // as the scenario gives it (the simulator settles stuck bits)
    std::vector<Stuck> stuck;
    Fault fault = Fault::None;
    uint32_t faultArg = 0;
    std::string faultFunction;
    bool keepEeprom = false, rewrite = false, noFast = false, force = false;
    std::string mcu; // -m's name, or empty: detected
    std::vector<Command> chain;
    std::vector<File> files;
};

// The run `index` of the stream of `seed`: the same on every machine. `quick`
// leaves out the slowest roads (--keep-eeprom where the EEPROM is written back a
// byte at a time and is larger than 256 bytes).
Run Generate(uint64_t seed, int index, bool quick = false);
// One line that says what the run does.
std::string Describe(const Run& run);

// The scenario file's text (chip and fault; `withFault` false: the chip alone),
// the files of the run written into dir, and morvane-cli's words.
std::string ScenarioText(const Run& run, const std::string& dir, bool withFault);
void WriteFiles(const Run& run, const std::string& dir);
std::vector<std::string> Words(const Run& run, const std::string& dir);

// What the model says of a run, from the chip as the simulator holds it at the start.
struct Expectation {
    std::set<int> statuses; // the exit statuses that may end it
    int nominal = 0;        // the status without the fault
    Chip final;             // what the chip holds after a run that the fault did not touch
    // The chip before each command the model carried out, and after the last.
    std::vector<Chip> states;
    std::vector<bool> erases; // per command: whether it erases the chip
    bool exact = false;       // the chip must hold `exactChip` and the status be `exactStatus`
    Chip exactChip;
    int exactStatus = 0;
    std::set<int> exactStatuses; // exactStatus, and 0 where a stop may come with the work done
    bool faultTouches = false; // the fault may change the outcome
    bool keepAcrossStops = false;
    // Reads: the output file's index and the bytes it must hold when the run ends in 0.
    std::vector<std::pair<int, Bytes>> reads;
    uint64_t maxSpiBytes = UINT64_MAX;       // stream bytes allowed (a proof that failed)
    uint64_t maxTimingViolations = UINT64_MAX;
};
Expectation Predict(const Run& run, const Chip& start);

// A run as it ended.
struct Outcome {
    bool exited = false;
    int status = -1;
    bool dumped = false;
    Chip chip;
    uint64_t spiBytes = 0, timingViolations = 0;
    std::vector<std::string> violations;
    std::string out, err;
};

// Runs morvane-cli (its path) in dir: the chip alone first, for the start,
// then the run. Ends and reaps the process whatever happens.
struct Result {
    Chip start;
    Expectation expected;
    Outcome outcome;
    std::string failure; // empty: the run agrees with the model
};
Result Execute(const Run& run, const std::string& cli, const std::string& dir);

// Seeds [first, first+count) of a stream, `jobs` at a time; failures as text.
struct Batch {
    int runs = 0;
    std::vector<std::string> failures;
    std::vector<std::pair<double, std::string>> slowest; // seconds and run, the slowest first
};
Batch RunBatch(uint64_t seed, int first, int count, int jobs, const std::string& cli,
               const std::string& root, bool quick = false);

} // namespace roads
