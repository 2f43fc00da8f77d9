// Reading the program file whole into a buffer.
#pragma once

#include <cstdint>

constexpr int kFileReadOk = 0;
constexpr int kFileOpenFailed = 1; // missing, a folder, or held without sharing
constexpr int kFileSizeError = 2;  // empty, above the capacity, or size unknown
constexpr int kFileReadError = 3;

// Opens the existing file for reading (shared with other readers), checks its
// size against 1..capacity, reads it in one read and closes it. *count is the
// number of bytes read.
int ReadProgramFile(const char* path, uint8_t* buffer, uint32_t capacity, uint32_t* count);
