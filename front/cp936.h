// Code page 936, the code page of every text MORVANE hands to the window
// functions: a lead byte 0x81..0xFE starts a double-byte character, whose
// trail byte (0x40..0xFE, not 0x7F) may look like an ASCII character ('\\'
// and letters included).
#pragma once

inline bool IsCp936LeadByte(unsigned char c) {
    return c >= 0x81 && c <= 0xFE;
}
inline bool IsCp936TrailByte(unsigned char c) {
    return c >= 0x40 && c <= 0xFE && c != 0x7F;
}
