// A link: how the bytes of a serial programming protocol reach the target's
// lines. Each member is one way of moving them, returning 1 on success and 0
// on failure; `device` names the bridge. The protocols (protocols/) send
// through a job's link and know nothing of the wire below it.
#pragma once

#include <cstdint>

// The byte of a serial programming instruction that carries no value.
constexpr uint8_t kNoValue = 0x00;

struct IspLink {
    const char* name;
    // ATmega lines: held in reset; a high pulse on reset (programming enable
    // follows); every line released (the target runs).
    int (*avrHoldReset)(uint32_t device);
    int (*avrResetPulse)(uint32_t device);
    int (*avrRelease)(uint32_t device);
    // AT89S5x lines: all low (the target runs); reset high (programming mode);
    // reset pulses, then reset low and the rest released.
    int (*at89LinesLow)(uint32_t device);
    int (*at89HoldReset)(uint32_t device);
    int (*at89Release)(uint32_t device);
    // Four-byte ATmega instructions exchanged in place; hardware != 0 takes
    // the link's fast path (any length), else at most 8 bytes.
    int (*avrTransfer)(uint32_t device, uint32_t length, uint8_t* buffer, int hardware);
    // `count` instructions in order, as many to one call as the link carries.
    int (*avrBatch)(uint32_t device, uint32_t count, uint8_t* instructions);
    // AT89S5x: bytes sent, nothing read; bytes sent, then bytes clocked back.
    int (*at89Send)(uint32_t device, uint32_t count, const uint8_t* data);
    int (*at89Exchange)(uint32_t device, uint32_t outCount, const uint8_t* out, uint32_t inCount,
                        uint8_t* in);
};

// The KQ417's command streams and hardware serial stream (bridge_streams.h).
extern const IspLink kKq417Link;
