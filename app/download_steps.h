// The download job's work between its busy and idle states: identification,
// the program file, its conversion and the programming, each with its status
// text. Portable; the window's thread routine runs it on the job's thread, and
// the console programmer runs the same steps one by one.
#pragma once

#include <cstdint>

#include "engine_job.h"
#include "job_steps.h"

// What ended a job at the program file or its conversion (not an engine code).
constexpr int kJobFileFailed = 0x100;

// eepromFlag 1 programs EEPROM, 0 flash. Writes every text to the status line
// and leaves the last one there; returns the engine result code of the step
// that ended the job (identification or programming), or kJobFileFailed.
int RunDownloadSteps(int32_t eepromFlag);

// Each step writes its texts to a job's status line; the overloads without a
// job are MORVANE's, on MorvaneJob().

// MORVANE's identification step (job_steps.h) on MorvaneJob().
uint8_t IdentifyJobMcu();

// Outcomes of LoadProgramData beside kFileReadOk and the read's own failures
// (program_file.h).
constexpr int kFileHexRefused = 4;
// Reads the file at path into the raw file buffer and, for a name ending in
// HEX, converts it into the image buffer, with the status texts of both.
// *data and *byteCount are what programming takes; *fileBytes (when given)
// the file's size. Returns kFileReadOk or the failure (its text is on the
// status line); after kFileHexRefused the raw file buffer holds the text.
int LoadProgramData(const EngineJob& job, const char* path, const uint8_t** data,
                    uint32_t* byteCount, uint32_t* fileBytes = nullptr);
int LoadProgramData(const char* path, const uint8_t** data, uint32_t* byteCount,
                    uint32_t* fileBytes = nullptr);

// "正在对%s的FLASH进行编程..." (or EEPROM), the programming, and its result
// text on the status line. Returns the engine result code.
uint8_t ProgramJobData(const EngineJob& job, int32_t eepromFlag, const uint8_t* data,
                       uint32_t byteCount);
uint8_t ProgramJobData(int32_t eepromFlag, const uint8_t* data, uint32_t byteCount);

// True when the last three characters of the file's name, as the file system
// opens it, are "HEX" in any case of letters: the names "." and ".." resolved
// and the dots and blanks that end the path dropped.
bool IsHexPath(const char* path);

