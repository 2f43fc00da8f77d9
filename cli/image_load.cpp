#include "image_load.h"

#include "cli_files.h"
#include "cli_texts.h"
#include "file_formats.h"

ImageFormat InputFormat(ImageFormat forced, const char* path, const FileStart& start) {
    if (forced != kFormatAuto) return forced;
    const FileFormatRow* content = FileFormatOfStart(start);
    if (content->starts != nullptr) return content->format;
    const FileFormatRow* named = FindFileFormat(FormatOfName(path));
    return named != nullptr && named->readByName ? named->format : content->format;
}

int LoadImage(ByteSource& file, ImageFormat format, bool eeprom, uint8_t* image, LoadedImage* out,
              ImageFault* fault) {
    *out = LoadedImage();
    *fault = ImageFault();
    const FileFormatRow* row = FindFileFormat(format);
    if (row == nullptr) row = FindFileFormat(kFormatRaw);
    out->format = row->format;
    if (file.Size() > row->maxBytes) return kImageLoadSizeError;
    if (!row->read(file, eeprom, image, &out->count, fault)) return kImageLoadBad;
    out->data = image;
    return kImageLoadOk;
}

const char* BadImageText(ImageFormat format) {
    const FileFormatRow* row = FindFileFormat(format);
    return row != nullptr ? row->refused : kCliTextBadHex;
}

std::string FaultLine(const std::string& path, const ImageFault& fault) {
    const std::string where = fault.line == 0 ? path : path + " line " + std::to_string(fault.line);
    return where + ": " + fault.reason;
}
