// The console programmer's catalogue: MORVANE's MCU list (mcu_catalogue.h),
// whose rows and positions stay as they are, and the further ATmega and
// ATtiny rows that only the console programmer offers.
#pragma once

#include <cstdint>

#include "fuse_layout.h"
#include "mcu_catalogue.h"

// The further rows, in the order of the help text.
extern const McuInfo kMcuMore[];
extern const int32_t kMcuMoreCount;

// Every ATmega and ATtiny model the console programmer can detect: MORVANE's
// ATmega rows (1..10), then the further rows, in their tables' order: a
// record added to either table is a candidate by itself.
extern const McuInfo* const* const kCliAvrModels;
extern const int32_t kCliAvrModelCount;

// The row a user's name stands for, case ignored: a row's name ("MEGA16",
// "ATmega328P", each name of "ATmega48P/PA"), its part name with "ATmega" or
// "ATtiny" ("ATmega16", "ATtiny85"), the short forms "m328p" and "t85", the
// A versions of MORVANE's MEGA8/16/32 ("ATmega16A": the MEGA16 row), and
// "auto" for automatic detection (&kMcuList[kMcuAuto]). Null for none.
const McuInfo* FindMcuByName(const char* name);

// The ATmega or ATtiny row of a signature among kCliAvrModels; null for none.
const McuInfo* FindAvrBySignature(const uint8_t signature[3]);

// The position of a row in MORVANE's list; -1 for a further row (or null).
int32_t MorvaneIndexOf(const McuInfo* model);

// The A versions named as aliases of MORVANE's rows: "ATmega8A" is "MEGA8".
struct McuAlias {
    const char* name;
    int32_t morvaneIndex;
};
extern const McuAlias kMcuAliases[];
extern const int32_t kMcuAliasCount;
