// The download job's work between its busy and idle states: identification,
// the program file, its conversion and the programming, each with its status
// text. Portable; the window's thread routine runs it on the job's thread.
#pragma once

#include <cstdint>

// What ended a job at the program file or its conversion (not an engine code).
constexpr int kJobFileFailed = 0x100;

// eepromFlag 1 programs EEPROM, 0 flash. Writes every text to the status line
// and leaves the last one there; returns the engine result code of the step
// that ended the job (identification or programming), or kJobFileFailed.
int RunDownloadSteps(int32_t eepromFlag);

// True when the last three characters of the file's name, as the file system
// opens it, are "HEX" in any case of letters: the names "." and ".." resolved
// and the dots and blanks that end the path dropped.
bool IsHexPath(const char* path);

// The status text for an engine result code after programming; byteCount
// fills the success text, which is formatted into buffer.
const char* ProgrammingResultText(uint8_t code, uint32_t byteCount, char* buffer, int size);
