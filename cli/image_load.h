// A program file's bytes to the image that a write or verify takes: the
// format named on the command line, or recognised from the content.
#pragma once

#include <cstdint>
#include <string>

#include "image_file.h"

enum ImageLoadResult : int {
    kImageLoadOk,
    kImageLoadBad,      // the HEX, S-record or ELF content was refused (*fault says why)
    kImageLoadSizeError // a raw or text file larger than the image
};

struct LoadedImage {
    ImageFormat format = kFormatRaw; // the format the bytes were read in
    const uint8_t* data = nullptr;   // the image, or the file's bytes for raw
    uint32_t count = 0;              // the effective length, or the raw file's size
};

// The format for a file: forced when not kFormatAuto; else ELF, Intel HEX or
// S-record by the content; else the text format that the file's name asks
// for (.hex, .srec, ...: a named text file that is not such text is refused
// by its reader, never programmed as raw bytes); else raw.
ImageFormat InputFormat(ImageFormat forced, const char* path, const uint8_t* bytes, uint32_t n);

// Reads bytes[0..n) in format (InputFormat's) for flash or EEPROM into image
// (kImageBytes). For raw, out->data points at bytes.
int LoadImage(const uint8_t* bytes, uint32_t n, ImageFormat format, bool eeprom, uint8_t* image,
              LoadedImage* out, ImageFault* fault);

// The outcome line's text for a refused file of the format.
const char* BadImageText(ImageFormat format);

// "path line N: reason", or "path: reason" when no line applies.
std::string FaultLine(const std::string& path, const ImageFault& fault);
