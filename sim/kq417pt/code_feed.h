// The file of port event codes that the stand-in port library polls while
// monitoring is on: one signed decimal code per line, appended by whoever
// drives the simulated ports. Only whole lines count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ptsim {

// One line without its line break: blanks around the number and a trailing
// CR are allowed. False for an empty line or anything but a 32-bit code.
bool ParseCodeLine(const std::string& line, int32_t& code);

class CodeFeed {
  public:
    // Takes the next bytes of the file and appends the code of every line
    // that they complete; lines that hold no code are skipped.
    void Push(const char* data, size_t size, std::vector<int32_t>& codes);
    // Forgets a line begun but not ended.
    void Reset() { partial_.clear(); }

  private:
    std::string partial_;
};

// Where the codes written after this moment begin: just after the last line
// break of the file's text (a line still being written belongs to them).
size_t StartOfNewLines(const std::string& text);

} // namespace ptsim
