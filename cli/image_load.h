// A program file's bytes to the image that a write or verify takes: the
// format named on the command line, or recognised from the content.
#pragma once

#include <cstdint>
#include <string>

#include "image_file.h"

enum ImageLoadResult : int {
    kImageLoadOk,
    kImageLoadBad,      // the HEX, S-record or ELF content was refused (*fault says why)
    kImageLoadSizeError // a file larger than its format takes
};

struct LoadedImage {
    ImageFormat format = kFormatRaw; // the format the bytes were read in
    const uint8_t* data = nullptr;   // the image
    uint32_t count = 0;              // the effective length (a raw file's size)
};

// The format for a file: forced when not kFormatAuto; else the first format
// of the table (file_formats.h) that its start shows; else the format that
// the file's name asks for when its row reads by name (.hex, .srec, ...: a
// named text file that is not such text is refused by its reader, never
// programmed as raw bytes); else raw.
ImageFormat InputFormat(ImageFormat forced, const char* path, const FileStart& start);

// Reads the file in format (InputFormat's) for flash or EEPROM into image
// (kImageBytes) through its row's reader.
int LoadImage(ByteSource& file, ImageFormat format, bool eeprom, uint8_t* image, LoadedImage* out,
              ImageFault* fault);

// The outcome line's text for a refused file of the format.
const char* BadImageText(ImageFormat format);

// "path line N: reason", or "path: reason" when no line applies.
std::string FaultLine(const std::string& path, const ImageFault& fault);
