// The simulator's model for an MCU list entry, found by name: "MEGA16" is the
// simulator's "atmega16", "AT89S52" its "at89s52".
#pragma once

#include <cctype>
#include <string>

#include "mcu_catalogue.h"
#include "targets.h"

inline std::string SimulatorModelName(int32_t mcu) {
    const std::string listName = kMcuList[mcu].name;
    std::string word = listName.rfind("MEGA", 0) == 0 ? "AT" + listName : listName;
    for (char& c : word)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word;
}

// A further row of the console programmer's catalogue: its name in lower
// case up to a slash ("ATmega48P/PA" is "atmega48p").
inline std::string SimulatorModelName(const McuInfo& row) {
    std::string word = row.name;
    word = word.substr(0, word.find('/'));
    for (char& c : word)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word;
}

// nullptr for an entry without a simulated chip ("MEGA AUTO").
inline const kq417sim::ModelInfo* SimulatorModel(int32_t mcu) {
    return kq417sim::FindModel(SimulatorModelName(mcu));
}
