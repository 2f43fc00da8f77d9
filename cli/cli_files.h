// The console programmer's program files: reading one whole (or standard
// input), and replacing one only when it is complete (or writing standard
// output). A failure carries the system's reason for the detail line.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "image_file.h"

// The largest file read: an ELF file with its debugging sections. Any other
// format is refused above kImageBytes (1 MiB), as MORVANE refuses it.
constexpr uint32_t kMaxInputBytes = 16u << 20;

enum CliFileResult : int {
    kCliFileOk,
    kCliFileOpenFailed,   // missing, not a regular file, a device name, no access
    kCliFileSizeError,    // empty, or larger than accepted
    kCliFileReadFailed,   // a read that failed part-way
    kCliFileCreateFailed, // the output (or its temporary file) could not be created
    kCliFileWriteFailed,  // writing, flushing or renaming failed: the old file is left as it was
    kCliFileStopped,      // Ctrl+C while standard input was awaited
};

// Reads the regular file at path whole, or standard input for "-" (in binary
// mode), into *bytes; at most kMaxInputBytes. A path that is not a regular
// file (a folder, a FIFO, a device; on Windows also a reserved device name
// such as NUL or COM1.hex) is refused before it is opened for reading, so that
// nothing blocks. While standard input is awaited, *stop set to nonzero ends
// the wait. *reason gets the cause of a failure.
int ReadInputFile(const std::string& path, const std::atomic<int32_t>* stop,
                  std::vector<uint8_t>* bytes, std::string* reason);

// Opens path for the readers with ReadInputFile's refusals: a regular file as
// a source that reads it a piece at a time (its size as it was when opened),
// standard input ("-") read whole the first time and kept, so that every
// later open of "-" in the process gives the same bytes.
int OpenInputFile(const std::string& path, const std::atomic<int32_t>* stop,
                  std::unique_ptr<ByteSource>* source, std::string* reason);

// OpenInputFile's platform half: the regular file at path (on Windows not a
// reserved device name) as a source, with ReadInputFile's refusals before it
// is opened for reading; its size is not looked at.
int OpenFileSource(const std::string& path, std::unique_ptr<ByteSource>* source,
                   std::string* reason);

// Writes bytes to a temporary file beside path, flushes it to the disk and
// renames it over path only when all is written; on any failure the old file
// stays as it was and the temporary file is removed. An existing path that is
// not a regular file, or not writable, is refused.
int ReplaceOutputFile(const std::string& path, const uint8_t* bytes, size_t size,
                      std::string* reason);

// Writes bytes to an open stream (standard output for "-") in binary mode.
int WriteOutputStream(FILE* stream, const uint8_t* bytes, size_t size, std::string* reason);

// True for a name that Windows takes for a device in any folder: CON, PRN,
// AUX, NUL, COM1 to COM9 and LPT1 to LPT9, in any case, with any extension,
// and with trailing blanks before it ("nul .txt").
bool IsWindowsDeviceName(const char* path);

// The format that an output name asks for: the format whose row in the table
// of formats (file_formats.h) lists its extension, raw for any other (case
// ignored; the dots and blanks that end a name are dropped, as Windows drops
// them).
ImageFormat FormatOfName(const char* path);
// The narrowest S-record address an output name asks for: .s28 3, .s37 4, else 2.
int SrecAddressBytesOfName(const char* path);

// The folder part of a path ("." when there is none), without its last separator.
std::string FolderOfPath(const std::string& path);
