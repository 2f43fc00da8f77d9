// Intel HEX text from a memory image, in the form that the kit's HEX reader
// and objcopy both read back to the same image.
#pragma once

#include <cstdint>
#include <string>

// The length of image[0..n) without its trailing erased (0xFF) bytes.
uint32_t UsedLength(const uint8_t* image, uint32_t n);

// Data records of 16 bytes from address 0 up to UsedLength(image, n), an
// extended linear address record (type 04) before each 64 KiB block above the
// first, and the end record; every record ends in CR LF. Erased bytes inside
// the used part are written like any other, so that a reader that fills gaps
// with another value still sees them.
std::string ImageToHex(const uint8_t* image, uint32_t n);
// The same for every byte of image[0..n), the erased ones at its end too: the
// text then covers the whole memory it was read from.
std::string WholeImageToHex(const uint8_t* image, uint32_t n);
