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

// The file read on from a place in it, in pieces as they come.
class CodeFeed {
  public:
    // Reads on from `offset` of the file with no line begun: at a start, or
    // from the top when the file has been written anew.
    void StartAt(uint64_t offset);
    // Takes the file's next bytes (from Position() on) and appends the code
    // of every line that they complete; lines that hold no code are skipped.
    void Push(const char* data, size_t size, std::vector<int32_t>& codes);
    // Where the file's next bytes begin.
    uint64_t Position() const { return position_; }
    // Just after the last whole line taken: Push has handed out the code of
    // every line before it; a line begun but not ended lies after it.
    uint64_t LinesEnd() const { return position_ - partial_.size(); }

  private:
    uint64_t position_ = 0;
    std::string partial_;
};

// Where the codes written after this moment begin: just after the last line
// break of the file's text (a line still being written belongs to them).
size_t StartOfNewLines(const std::string& text);

// The receipt file's text: the offset of the events file up to which every
// line is settled, in decimal, and a line break.
std::string ReceiptText(uint64_t settled);
// Reads a receipt's offset; false while the text holds no whole number line
// (a receipt being made or written).
bool ParseReceipt(const std::string& text, uint64_t& settled);

} // namespace ptsim
