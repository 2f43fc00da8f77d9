// Simulated targets: ATmega and AT89S5x serial programming slaves, driven by
// the levels of their reset, clock and data-out lines and answering on data-in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kq417sim {

enum class Family { None, Avr, At89 };

struct ModelInfo {
    const char* name; // scenario word, lower case
    Family family;
    uint8_t signature[3];
    uint32_t flashBytes;
    uint32_t pageBytes;   // ATmega page; AT89S5x page mode unit (256)
    uint32_t eepromBytes; // 0: none
    uint8_t lowFuse, highFuse, extFuse;
    uint8_t extMask; // implemented extended fuse bits; 0: no extended fuse byte
    bool hasPoll;    // answers the RDY/BSY poll instruction 0xF0

    // Where a model differs from the Timing defaults and the twelve of the
    // MCU list (which give tWD_EEPROM and, the ATmega48/88/168, EEPROM pages):
    // self-timed operations of its datasheet (tWD_FLASH, tWD_EEPROM,
    // tWD_ERASE) in microseconds; 0: the Timing defaults
    uint32_t flashWriteUs = 0, eepromWriteUs = 0, eraseUs = 0;
    uint32_t eepromPageBytes = 0; // EEPROM page mode (0xC1 load, 0xC2 write); 0: none
    uint8_t lockMask = 0x3F;      // implemented lock bits (the others read 1)
    uint8_t highMask = 0xFF;      // implemented high fuse bits
    // SPIEN (never changed in serial programming) and EESAVE (keeps the
    // EEPROM through a chip erase): their bit in the high fuse, or in the low
    // fuse where the high one has none (ATtiny13A).
    uint8_t spienHigh = 0x20, spienLow = 0x00;
    uint8_t eesaveHigh = 0x08, eesaveLow = 0x00;
    // The datasheet allows nothing but Poll RDY/BSY while a flash page is
    // being written ("accessing the serial programming interface before the
    // Flash write operation completes can result in incorrect programming"):
    // any other instruction then is a violation, and the page is lost.
    bool pageWriteExclusive = false;
};

// More than 64 Ki words of flash: pages and reads go to the segment that the
// Load Extended Address Byte instruction (0x4D) selected.
inline bool HasExtendedAddress(const ModelInfo& model) {
    return model.flashBytes > (1u << 17);
}

// The simulated models, by name: each model of the MCU list has one, and so
// has each further row of the console programmer's catalogue.
extern const ModelInfo kModels[];
extern const size_t kModelCount;
const ModelInfo* FindModel(const std::string& name);

// Self-timed operations and entry waits, in microseconds.
struct Timing {
    uint32_t flashPageUs = 4500;
    uint32_t eepromUs = 9000;
    uint32_t avrEraseUs = 9000;
    uint32_t fuseUs = 4500;
    uint32_t avrEnableWaitUs = 20000; // after the reset pulse
    uint32_t avrMaxPulseUs = 1000000; // a longer high reset lets the ATmega run
    uint32_t at89ByteUs = 400;
    uint32_t at89EraseUs = 500000;
    uint32_t at89EnableWaitUs = 10000; // after reset goes high
};

// The entry waits and busy times of a target of that model: the defaults,
// with the model's datasheet times where it gives them.
Timing ModelTiming(const ModelInfo& model);

enum class Memory { Flash, Eeprom, Lock, LowFuse, HighFuse, ExtFuse };

// A cell that does not take the value written: the bits in mask always read value.
struct StuckCell {
    Memory memory;
    uint32_t address;
    uint8_t mask;
    uint8_t value;
};

// What the target does at the moment the process receives SIGINT (a test's
// Ctrl+C at a chosen point of a job).
enum class Action { Enable, Erase, PageWrite, EepromWrite, FlashRead, EepromRead, FuseRead };
struct InterruptPoint {
    Action action;
    int64_t where = -1; // page (page-write) or byte address; -1: the first of any
    // Nonzero: no SIGINT; the library call returns this many milliseconds of
    // real time late instead (a job held at a chosen point).
    uint32_t pauseMs = 0;
};

struct TargetConfig {
    ModelInfo model{};
    Timing timing;
    int enableEcho = -1; // >= 0: programming enable answers this and fails
    bool pageWriteHangs = false;
    int64_t hangPage = -1; // -1: every page write hangs
    std::vector<StuckCell> stuck;
    // The target's own clock; 0: not given, the serial clock may be as fast as
    // it likes (an AT89S5x then times its byte writes at 12 MHz).
    uint64_t clockHz = 0;
    // The first this many programming enable instructions after a reset are
    // not echoed.
    uint32_t enableFails = 0;
    // Each fires once, at its first match.
    std::vector<InterruptPoint> interrupts;
};

// What the dump and the tests see of a target.
struct TargetMemories {
    std::vector<uint8_t> flash;
    std::vector<uint8_t> eeprom;
    uint8_t lock =
        0xFF; // ATmega lock byte; AT89S5x: lock bits as read (0x04 LB1, 0x08 LB2, 0x10 LB3)
    uint8_t lowFuse = 0xFF, highFuse = 0xFF, extFuse = 0xFF;
};

// The levels of the target's lines in one word, one bit per line (the bits
// of the bridge's pin byte).
using Lines = uint8_t;
constexpr Lines kLineReset = 0x02;
constexpr Lines kLineClock = 0x08;
constexpr Lines kLineDataOut = 0x20;

class Target {
  public:
    explicit Target(const TargetConfig& config);

    Family family() const { return config_.model.family; }
    const ModelInfo& model() const { return config_.model; }
    TargetMemories& memories() { return mem_; }
    const TargetMemories& memories() const { return mem_; }
    // Applies the stuck cells to the current contents (after loading them).
    void SettleStuckCells();

    // The level of the reset line while nothing drives it (ATmega pull-up,
    // AT89S5x pull-down).
    bool ResetReleasedLevel() const { return family() != Family::At89; }
    // New line levels at time nowNs (clock edges shift bits).
    void OnLines(Lines lines, uint64_t nowNs);
    // Data-in: 0 or 1 while the target drives it, -1 while released.
    int DataIn(uint64_t nowNs);

    // The hardware serial stream's fast path: whether ShiftByte may stand for
    // the edges of a byte whose clock phases last lowNs and highNs, with only
    // the clock and data-out moving and the clock low before it.
    bool CanShiftFast(uint64_t lowNs, uint64_t highNs) const;
    // One byte exactly as OnLines would see it: per bit data-out set, the
    // rising edge lowNs later (the bit taken, data-in read), the falling edge
    // highNs after that. nowNs moves over the byte. Returns the bits read.
    uint8_t ShiftByte(uint8_t out, bool msbFirst, uint64_t& nowNs, uint64_t lowNs, uint64_t highNs);
    // Clock phases shorter than the target's clock allows, so far.
    uint64_t timingViolations() const { return timingViolations_; }
    // Breaches of the instruction protocol since the last call (the bridge's
    // caller takes them).
    std::vector<std::string>& violations() { return violations_; }
    // EEPROM bytes written (each byte of a page write counted), lost writes included.
    uint64_t eepromByteWrites() const { return eepromByteWrites_; }

    void SetSilent(bool silent) { silent_ = silent; }
    bool programmingEnabled() const { return enabled_; }
    // Lines of instruction activity are appended here while it is set.
    void SetLog(std::vector<std::string>* log) { log_ = log; }
    // True once after an interrupt point was reached (the caller raises SIGINT).
    bool TakeInterrupt() {
        const bool due = interruptDue_;
        interruptDue_ = false;
        return due;
    }
    // The pause due after a pause point was reached (0: none), once.
    uint32_t TakePause() {
        const uint32_t due = pauseDueMs_;
        pauseDueMs_ = 0;
        return due;
    }

  private:
    enum class AvrReset { Running, Held, PulseHigh, Armed };

    bool Listening(uint64_t nowNs);
    void Rise(bool dataOut, uint64_t nowNs);
    void Fall();
    // Whether a clock phase of that length is long enough for the target.
    bool PhaseOk(uint64_t ns) const;
    bool GarbageBit();
    uint32_t At89ByteWriteUs() const;
    void Activate();
    void Deactivate();
    uint8_t OnByte(uint8_t value, uint64_t nowNs);
    uint8_t AvrByte(uint8_t value, uint64_t nowNs);
    uint8_t At89Byte(uint8_t value, uint64_t nowNs);
    int AvrRead(uint64_t nowNs) const; // -1: not a read, the byte is echoed
    uint8_t At89Read(uint64_t nowNs) const;
    uint8_t At89PageRead(uint32_t index, uint64_t nowNs) const;
    bool PassesEnableGate();
    std::string InstructionText() const; // the four bytes of instr_, for notes
    void AvrExecute(uint64_t nowNs);
    void AvrLoadPageBuffer();
    void AvrWritePage(uint64_t nowNs, bool locked);
    void AvrWriteEeprom(uint64_t nowNs, bool locked);
    void AvrLoadEepromPage();
    void AvrWriteEepromPage(uint64_t nowNs, bool locked);
    uint32_t FlashWord(uint32_t address) const; // the word an instruction's address names
    void AvrChipErase(uint64_t nowNs);
    void AvrWriteLock(uint64_t nowNs);
    void AvrWriteFuse(uint64_t nowNs, bool locked);
    void At89Execute(uint64_t nowNs);
    void At89PageByte(uint8_t value, uint64_t nowNs);
    bool Busy(uint64_t nowNs) const { return nowNs < busyUntil_; }
    void StartBusy(uint64_t nowNs, uint32_t us, int kind, uint32_t address);
    void ApplyStuck(Memory memory, uint32_t address);
    void Note(const std::string& text);
    void Reached(Action action, int64_t where);

    TargetConfig config_;
    TargetMemories mem_;
    std::vector<uint8_t> pageBuffer_;
    bool silent_ = false;
    std::vector<std::string>* log_ = nullptr;

    Lines lines_ = kLineClock | kLineDataOut | kLineReset;
    AvrReset avrReset_ = AvrReset::Running;
    uint64_t resetEdgeNs_ = 0; // the last edge of the reset line

    bool active_ = false;  // shifting bits
    bool enabled_ = false; // programming enable accepted
    int bitCount_ = 0;
    uint8_t inByte_ = 0;
    uint8_t outByte_ = 0xFF;
    uint8_t nextOut_ = 0xFF;
    bool loadNext_ = false; // the next falling edge presents nextOut_
    bool sawRise_ = false;
    int dataIn_ = -1;

    uint8_t instr_[4] = {};
    int instrLength_ = 0;
    uint32_t pageIndex_ = 0; // AT89S5x page mode: bytes of data seen
    uint32_t enableFailsLeft_ = 0;
    // ATmega page buffer: words whose low byte is loaded, waiting for the high.
    std::vector<bool> lowLoaded_;
    // The segment of 64 Ki words that 0x4D selected (models beyond 128 KiB).
    uint8_t extendedAddress_ = 0;
    // EEPROM page mode: the bytes loaded for the next page write.
    std::vector<uint8_t> eepromPage_;
    std::vector<bool> eepromLoaded_;
    uint64_t eepromByteWrites_ = 0;
    std::vector<std::string> violations_;
    std::vector<bool> interruptFired_;
    bool interruptDue_ = false;
    uint32_t pauseDueMs_ = 0;

    // Serial clock against the target's clock.
    uint64_t clockEdgeNs_ = 0; // the last edge of the clock line
    uint64_t timingViolations_ = 0;
    uint32_t garbage_ = 0x9E3779B9; // what a too fast edge shifts (a pseudo-random sequence)

    // One self-timed operation at a time.
    uint64_t busyUntil_ = 0;
    int busyKind_ = 0;
    uint32_t busyAddress_ = 0;
};

} // namespace kq417sim
