// The thirteen MCU choices, the MCU index and the engine result codes.
#pragma once

#include <cstdint>

// Position in the MCU list, 0..12. 0 is "MEGA AUTO" (automatic detection among
// the ATmega rows); 1..10 are ATmega models, 11 and 12 the AT89S5x.
constexpr int32_t kMcuAuto = 0;
constexpr int32_t kMcuLastAvr = 10;
constexpr int32_t kMcuAt89S51 = 11;
constexpr int32_t kMcuAt89S52 = 12;
constexpr int32_t kMcuCount = 13;

struct McuInfo {
    const char* name;        // list text, command-line word, %s of the status texts
    uint8_t signature[3];    // signature bytes 0, 1, 2 (row 0 matches any ATmega row)
    uint32_t flashBytes;     // largest image
    uint32_t flashPageBytes; // unit of flash writes
    uint32_t eepromBytes;    // 0: no EEPROM programming
};

extern const McuInfo kMcuList[kMcuCount];

inline bool IsAvrIndex(int32_t index) {
    return index >= 0 && index <= kMcuLastAvr;
}
// A resolved ATmega model, 1..10 (not automatic detection).
inline bool IsAvrModel(int32_t index) {
    return index >= 1 && index <= kMcuLastAvr;
}
inline bool IsAt89Index(int32_t index) {
    return index == kMcuAt89S51 || index == kMcuAt89S52;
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

// The status line text of a failure code; the caller supplies the success text.
// Any code without a text of its own gives "未知错误".
const char* ResultText(EngineResult code);
