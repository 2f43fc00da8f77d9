#include "image_load.h"

#include "cli_files.h"
#include "cli_texts.h"

ImageFormat InputFormat(ImageFormat forced, const char* path, const uint8_t* bytes, uint32_t n) {
    if (forced != kFormatAuto) return forced;
    const ImageFormat content = DetectImageFormat(bytes, n);
    if (content != kFormatRaw) return content;
    const ImageFormat named = FormatOfName(path);
    return named == kFormatIhex || named == kFormatSrec ? named : kFormatRaw;
}

int LoadImage(const uint8_t* bytes, uint32_t n, ImageFormat format, bool eeprom, uint8_t* image,
              LoadedImage* out, ImageFault* fault) {
    *out = LoadedImage();
    out->format = format;
    *fault = ImageFault();
    if (format != kFormatElf && n > kImageBytes) return kImageLoadSizeError;
    bool read = true;
    switch (format) {
    case kFormatIhex:
        read = ReadIntelHex(bytes, n, image, &out->count, fault);
        break;
    case kFormatSrec:
        read = ReadSrec(bytes, n, image, &out->count, fault);
        break;
    case kFormatElf:
        read = ReadElfMemory(bytes, n, eeprom ? kElfEeprom : kElfFlash, image, &out->count, fault);
        break;
    default:
        out->format = kFormatRaw;
        out->data = bytes;
        out->count = n;
        return kImageLoadOk;
    }
    if (!read) return kImageLoadBad;
    out->data = image;
    return kImageLoadOk;
}

const char* BadImageText(ImageFormat format) {
    switch (format) {
    case kFormatSrec:
        return kCliTextBadSrec;
    case kFormatElf:
        return kCliTextBadElf;
    default:
        return kCliTextBadHex;
    }
}

std::string FaultLine(const std::string& path, const ImageFault& fault) {
    const std::string where = fault.line == 0 ? path : path + " line " + std::to_string(fault.line);
    return where + ": " + fault.reason;
}
