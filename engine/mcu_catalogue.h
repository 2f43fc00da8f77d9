// The MCU choices, the MCU index and the engine result codes.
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

// Columns of the configuration bits' caption table: ATmega models that give
// their lock and fuse bits the same names.
enum ConfigLayout : uint8_t {
    kLayoutMega8,
    kLayoutMega16, // MEGA16, MEGA32
    kLayoutMega64, // MEGA64, MEGA128
    kLayoutMega8515,
    kLayoutMega8535,
    kLayoutMega48,
    kLayoutMega88, // MEGA88, MEGA168
    kLayoutCount
};

struct McuInfo {
    const char* name; // list text, command-line word, %s of the status texts
    McuFamily family;
    uint8_t signature[3];    // signature bytes 0, 1, 2 (row 0 matches any ATmega row)
    uint32_t flashBytes;     // largest image
    uint32_t flashPageBytes; // unit of flash writes
    uint32_t eepromBytes;    // 0: no EEPROM of its own (row 0: of the detected model)
    bool eepromOffered;      // the EEPROM box and the command line's WE take this entry
    bool extendedFuse;       // an extended fuse byte, read and written with the others
    ConfigLayout layout;     // names of the lock and fuse bits (ATmega models)
    const ClockTable* clocks; // the clock each low fuse byte selects; null: no ATmega model

    // The facts below belong to the console programmer's further rows
    // (mcu_catalogue_more.cpp). The thirteen rows above keep these defaults,
    // and with them their fixed waits, byte-wise EEPROM writes and the
    // caption table's names.
    uint32_t eepromPageBytes = 0;      // EEPROM page mode unit (0xC1/0xC2); 0: byte by byte
    uint32_t flashWriteUs = 0;         // tWD_FLASH of the datasheet; 0: not given
    uint32_t eepromWriteUs = 0;        // tWD_EEPROM; 0: the fixed 20 ms wait
    uint32_t eraseUs = 0;              // tWD_ERASE; 0: the fixed 50 ms wait
    bool readyPoll = false;            // answers Poll RDY/BSY (0xF0)
    const FuseLayout* fuses = nullptr; // the bits by name; null: the caption table's `layout`
    // A flash page write is waited for with Poll RDY/BSY (the datasheet allows
    // no other access until it completes); false: the first programmed byte
    // is read back until it is no longer 0xFF.
    bool pageReadyPoll = false;
};

// Flash beyond 64 Ki words: every page write and read goes to the segment
// that the Load Extended Address Byte instruction (0x4D) selected last.
constexpr uint32_t kFlashSegmentBytes = 1u << 17;
inline bool NeedsExtendedAddress(const McuInfo& model) {
    return model.flashBytes > kFlashSegmentBytes;
}

extern const McuInfo kMcuList[kMcuCount];

// The largest flash page that programming and reading take (a row with a
// larger one, or with none, is not programmed).
constexpr uint32_t kMaxFlashPageBytes = 256;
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
