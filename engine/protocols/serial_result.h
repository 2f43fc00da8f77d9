// The outcome of a serial protocol operation.
#pragma once

enum class SerialResult {
    Ok,
    NoAnswer,     // the line fell silent, or the echo came back wrong
    UnknownChip,  // a signature that no row has, or not the row asked for
    Locked,       // the chip is locked: only a chip erase goes on
    Stopped,      // a stop was asked for; nothing further changed
    VerifyFailed, // the read-back differs from what was written
    ChipError,    // the chip reported an error (NVM write error, STK_FAILED)
    OutOfRange,   // an address outside the memory, or the bootloader's section
};

inline const char* SerialResultText(SerialResult result) {
    switch (result) {
    case SerialResult::Ok: return "ok";
    case SerialResult::NoAnswer: return "no answer from the chip";
    case SerialResult::UnknownChip: return "unknown chip";
    case SerialResult::Locked: return "the chip is locked (a chip erase unlocks it)";
    case SerialResult::Stopped: return "stopped";
    case SerialResult::VerifyFailed: return "the read-back differs";
    case SerialResult::ChipError: return "the chip reported an error";
    case SerialResult::OutOfRange: return "address out of range";
    }
    return "?";
}
