// Intel HEX text to a flat memory image of the target's address space.
#pragma once

#include <cstdint>

// The image buffer covers byte addresses 0 .. kImageBytes - 1.
constexpr uint32_t kImageBytes = 1u << 20;
// What every image byte holds that no data record wrote.
constexpr uint8_t kErasedByte = 0xFF;

// Fills image (kImageBytes bytes) with kErasedByte, then walks the records of
// text (textLength bytes; no terminating NUL is needed and nothing beyond
// textLength is read) up to its end record and stores every data record.
//
// The walk steps from record to record by a fixed count of characters, so each
// record must be followed by exactly two line-end characters (CR LF), the text
// must begin with ':' and the end record must be followed by its line end too.
// Types 02 (segment base, times 16) and 04 (linear base, times 65536) both stay
// in force and both add into every data address; addresses do not wrap at
// 64 KiB. Types 03 and above 04 are refused.
//
// *effectiveLength is set to 0 and raised to the end of every data record stored
// (records of no bytes included). Returns 1 with *effectiveLength holding the
// greatest end (at most kImageBytes), or 0 when the text is refused:
//   - text, image or effectiveLength absent (*effectiveLength is then untouched);
//   - fewer than three characters left where a record must start, which is how
//     a text without an end record ends;
//   - a record that does not begin with ':', does not fit in the text with its
//     line end, or fails its checksum;
//   - a record type other than 00, 01, 02 and 04;
//   - a data record that would end beyond the image, that is write an index of
//     kImageBytes or more (bases and address add up without any wrap), or, when
//     it has no bytes, start beyond kImageBytes.
// After a refusal the image and *effectiveLength hold what the records before
// the faulty one stored.
//
// A field whose characters are not hexadecimal digits is not refused on its own;
// it reads as some byte value and the checksum decides.
//
// Allocates nothing and keeps no state between calls.
int HexToImage(const uint8_t* text, uint32_t textLength, uint8_t* image, uint32_t* effectiveLength);
