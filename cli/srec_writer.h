// Motorola S-record text from a memory image.
#pragma once

#include <cstdint>
#include <string>

// An S0 header record carrying `header`, data records of 16 bytes from
// address 0 up to UsedLength(image, n) (hex_writer.h; with whole, up to n), an S5 record with the
// number of data records (S6 above 65535), and the end record. The data
// records are S1 (16-bit address) while the used length fits in 64 KiB, S2
// (24-bit) or S3 (32-bit) above, and never narrower than minAddressBytes
// (2, 3 or 4); the end record is S9, S8 or S7 to match. Lines end in CR LF.
std::string ImageToSrec(const uint8_t* image, uint32_t n, const char* header,
                        int minAddressBytes = 2, bool whole = false);
