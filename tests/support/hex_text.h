// Intel HEX text for tests and measurements: single records, random layouts
// that the reader must accept, and the text of a whole image.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

struct HexStyle {
    bool lowerCase = false;
    const char* lineEnd = "\r\n";
};

// One record with its line end. checksumError is added to the correct checksum.
std::string HexRecord(uint8_t type, uint16_t address, const std::vector<uint8_t>& data,
                      const HexStyle& style = {}, int checksumError = 0);
std::string DataRecord(uint16_t address, const std::vector<uint8_t>& data,
                       const HexStyle& style = {});
std::string EndRecord(const HexStyle& style = {});
std::string SegmentBaseRecord(uint16_t segment, const HexStyle& style = {});
std::string LinearBaseRecord(uint16_t linear, const HexStyle& style = {});

// What a random layout looks like.
struct LayoutProfile {
    const char* name;
    int records;  // data records
    int minCount; // data bytes per record, inclusive range
    int maxCount;
    int clusterPercent;   // records placed on or next to an earlier one
    int rebasePercent;    // records that get new base records first
    int lowerCasePercent; // records written in lower-case digits
};

inline void PrintTo(const LayoutProfile& p, std::ostream* os) {
    *os << p.name;
}

// A text of data records in random order and places below 1 MiB (overlapping,
// crossing 64 KiB boundaries, reached through type 02 and 04 records in any mix),
// then an end record. A record of no bytes never lies beyond the end of the
// records that carry bytes.
std::string RandomLayoutText(const LayoutProfile& profile, uint32_t seed);

// The text of a whole image (kImageBytes bytes): 16-byte records in address
// order, a type-04 record before each 64 KiB, then the end record.
std::string WholeImageText(const uint8_t* image);
// A whole image (kImageBytes bytes) of pseudo-random bytes, the same every time.
std::vector<uint8_t> RandomWholeImage();

// HexToImage on a copy of text in a block of exactly its size, so that the
// sanitizers see any read beyond it; image must hold kImageBytes bytes.
int ConvertText(const std::string& text, std::vector<uint8_t>& image, uint32_t& end);
