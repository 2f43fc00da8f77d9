// The chip records (one McuInfo per chip: engine/parts/morvane_list.cpp for
// MORVANE's MCU list, engine/parts/further_rows.cpp for morvane-cli's further
// rows), the MCU index and the engine result codes.
#pragma once

#include <cstdint>

// Position in the MCU list, 0..kMcuCount-1. kMcuAuto is "MEGA AUTO" (automatic
// detection among the ATmega rows); the ATmega models follow up to kMcuLastAvr,
// then the AT89S5x.
constexpr int32_t kMcuAuto = 0;
constexpr int32_t kMcuLastAvr = 10;
constexpr int32_t kMcuAt89S51 = 11;
constexpr int32_t kMcuAt89S52 = 12;
constexpr int32_t kMcuCount = 13;

enum McuFamily : uint8_t { kFamilyAvr, kFamilyAt89 };

struct FuseLayout; // a model's configuration bits by name (fuse_layout.h)
struct ClockTable; // a model's clock sources by its clock select bits (clock_table.h)

// How programming learns that a self-timed write is over.
enum WaitRule : uint8_t {
    // A pause of `us`, rounded up to whole milliseconds; nothing is sent.
    kWaitFixed,
    // The whole milliseconds of `us`, then Poll RDY/BSY (0xF0) until the chip
    // is ready (kReadyPolls polls a millisecond apart at most).
    kWaitReadyPoll,
    // A flash page only: its first programmed byte read back without a pause
    // until it no longer reads 0xFF (101 reads at most); `us` unused.
    kWaitValuePoll,
};
struct WriteWait {
    WaitRule rule;
    uint32_t us;
};

// A datasheet's "Minimum Wait Delay Before Writing the Next Flash or EEPROM
// Location", in microseconds: tWD_FLASH, tWD_EEPROM, tWD_ERASE, tWD_FUSE.
// 0: the datasheet gives none (the AT89S5x).
struct WriteTimes {
    uint32_t flashUs;
    uint32_t eepromUs;
    uint32_t eraseUs;
    uint32_t fuseUs;
};

// What the lock bits leave of the memories: a lock bit of writeLockedBy in
// force disables programming flash and EEPROM, one of readLockedBy also
// reading them back. ATmega lock byte: a bit in force reads 0; AT89S5x lock
// read: it reads 1.
struct LockRule {
    uint8_t writeLockedBy;
    uint8_t readLockedBy;
};

// One chip: everything the engine, the fuse guard, the help lines and
// identification know of it. MORVANE's list (kMcuList) and morvane-cli's
// further rows (kMcuMore) are records of this one kind; the rows differ only
// in their values.
struct McuInfo {
    const char* name; // list text, command-line word, %s of the status texts
    McuFamily family;
    uint8_t signature[3];     // signature bytes 0, 1, 2 (row 0 matches any ATmega row)
    uint32_t flashBytes;      // largest image
    uint32_t flashPageBytes;  // unit of flash writes
    uint32_t eepromBytes;     // 0: no EEPROM of its own (row 0: of the detected model)
    uint32_t eepromPageBytes; // the chip's EEPROM page (0xC1 loads, 0xC2 writes); 0: none
    // Flash beyond 64 Ki words: every page write and read goes to the segment
    // that Load Extended Address Byte (0x4D) selected last.
    bool extendedAddress;
    bool readyPoll;   // the chip answers Poll RDY/BSY (0xF0)
    WriteTimes times; // its datasheet's write times

    // How programming waits after a chip erase, a flash page write, an EEPROM
    // write of ProgramEeprom and a fuse or lock byte write.
    WriteWait eraseWait;
    WriteWait pageWait;
    WriteWait eepromWait;
    WriteWait configWait;
    // ProgramEeprom writes a page at a time (the chip's EEPROM page); false:
    // byte by byte (0xC0), each followed by eepromWait.
    bool eepromByPage;
    bool eepromOffered; // the EEPROM box and the command line's WE take this entry

    // Every lock and fuse bit by its name; a byte without names is one the
    // chip lacks (the extended fuse byte). The names are also the captions of
    // MORVANE's configuration dialog. Null: no ATmega model.
    const FuseLayout* fuses;
    uint8_t shipped[4]; // the lock, extended, high and low byte as the chip ships
    LockRule locks;
    const ClockTable* clocks; // the clock each low fuse byte selects; null: no ATmega model
    const char* document;     // the datasheet these facts are taken from
};

// Flash beyond 64 Ki words: the segment of the Load Extended Address Byte instruction.
constexpr uint32_t kFlashSegmentBytes = 1u << 17;
inline bool NeedsExtendedAddress(const McuInfo& model) {
    return model.extendedAddress;
}

extern const McuInfo kMcuList[kMcuCount];

// The largest flash page that programming and reading take (a row with a
// larger one, or with none, is not programmed): the AVR Dx's 512 bytes.
constexpr uint32_t kMaxFlashPageBytes = 512;
inline bool HasFlashPages(const McuInfo& row) {
    return row.flashPageBytes != 0 && row.flashPageBytes <= kMaxFlashPageBytes;
}

// The position of the row whose list name is exactly name; -1 when none is.
int32_t McuIndexOfListName(const char* name);

// An ATmega entry, automatic detection included.
inline bool IsAvrIndex(int32_t index) {
    return index >= 0 && index < kMcuCount && kMcuList[index].family == kFamilyAvr;
}
// A resolved ATmega model (not automatic detection).
inline bool IsAvrModel(int32_t index) {
    return index != kMcuAuto && IsAvrIndex(index);
}
inline bool IsAt89Index(int32_t index) {
    return index >= 0 && index < kMcuCount && kMcuList[index].family == kFamilyAt89;
}
// A resolved ATmega model's row (not the automatic detection's).
inline bool IsAvrRow(const McuInfo& row) {
    return row.family == kFamilyAvr && row.flashBytes != 0;
}
// The row of a resolved model's list position; null for automatic detection
// and for a position outside the list.
inline const McuInfo* McuRowOf(int32_t index) {
    return index > kMcuAuto && index < kMcuCount ? &kMcuList[index] : nullptr;
}
// A list entry that EEPROM programming is offered for; -1 (no selection) is none.
inline bool OffersEeprom(int32_t index) {
    return index >= 0 && index < kMcuCount && kMcuList[index].eepromOffered;
}

// Outcome of every engine operation.
using EngineResult = uint8_t;
constexpr EngineResult kResultOk = 0;
constexpr EngineResult kResultTransferFailed = 1;
constexpr EngineResult kResultWrongModel = 3;
constexpr EngineResult kResultStopped = 4;
constexpr EngineResult kResultUnsupported = 5;
constexpr EngineResult kResultTooLarge = 16;
constexpr EngineResult kResultVerifyFailed = 17;
constexpr EngineResult kResultNoAnswer = 19;
