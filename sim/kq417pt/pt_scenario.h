// The serial ports that the stand-in port library simulates, read from one
// line of text (the KQ417PTSIM environment variable). See README.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ptsim {

constexpr int kMaxPort = 255; // COM1 .. COM255

enum class NotifyRule { Accept, RefuseStart, RefuseStop, RefuseBoth };

struct Scenario {
    std::vector<int> ports; // COM numbers that exist
    std::vector<int> kq417; // those of them that belong to a KQ417
    std::vector<int> busy;  // those of them that another program holds open
    int32_t version = 1;    // KQ417PtGetVersion's answer
    int32_t yes = 1;        // what the yes-or-no calls return for yes
    NotifyRule notify = NotifyRule::Accept;
    std::string events;  // file of port event codes, polled while monitoring
    std::string receipt; // file where the library writes how far the events are settled
    std::string portDir; // folder that holds the port backings port1, port2, ...

    bool Exists(int port) const;
    bool IsKq417(int port) const; // exists and belongs to a KQ417
    bool IsBusy(int port) const;
    bool RefusesStart() const;
    bool RefusesStop() const;
};

enum ParseResult {
    kParseOk = 0,
    kParseUnknownKey,
    kParseNoValue,   // an item without '='
    kParseBadNumber, // version or yes is no 32-bit number
    kParseBadPort,   // a list item that is no port number 1..255
    kParseNotAPort,  // kq417 or busy names a port that ports does not list
    kParseBadRule,   // notify is none of the known rules
    kParseYesIsZero,
};
const char* ParseResultText(int result);

// Parses "key=value;key=value;...". On failure `out` is left unchanged and
// `item` holds the offending item.
int ParseScenario(const std::string& text, Scenario& out, std::string& item);

// Signed decimal or 0x followed by up to eight hexadecimal digits (a 32-bit pattern).
bool ParseNumber32(const std::string& text, int32_t& value);

} // namespace ptsim
