#include "chip_contents.h"

#include "isp_protocol.h"
#include "outcome.h"
#include "program_files.h"

namespace {

// A failure that only says the ELF file has nothing of that kind.
bool Lacks(const FileFailure& failure, const char* what) {
    return failure.detail.find(what) != std::string::npos;
}

bool Failed(const FileFailure& failure, int* status, std::string* text, std::string* detail) {
    *status = failure.status;
    *text = failure.text != nullptr ? failure.text : "";
    *detail = failure.detail;
    return false;
}

} // namespace

bool LoadChipContents(const EngineJob& job, const std::string& path, ImageFormat forced,
                      ChipContents* contents, int* status, std::string* text, std::string* detail,
                      bool anyMcu) {
    *contents = ChipContents();
    detail->clear();
    LoadedImage image;
    FileFailure failure;
    const bool flash = LoadProgramImage(path, forced, false, job, &image, &failure, anyMcu);
    if (!flash && !Lacks(failure, "no flash contents"))
        return Failed(failure, status, text, detail);
    if (flash) contents->flash.assign(image.data, image.data + image.count);
    // Only an ELF file holds more than a flash image.
    if (flash && image.format != kFormatElf) return true;
    contents->elf = true;

    if (LoadProgramImage(path, kFormatElf, true, job, &image, &failure, anyMcu)) {
        contents->hasEeprom = true;
        contents->eeprom.assign(image.data, image.data + image.count);
    } else if (!Lacks(failure, "no EEPROM contents")) {
        return Failed(failure, status, text, detail);
    }
    if (JobProtocol(job).config == kConfigAreas) {
        if (LoadElfUpdiConfig(path, kFormatElf, job, &contents->updi, &failure, anyMcu))
            contents->hasUpdiConfig = true;
        else if (!Lacks(failure, "no fuse, lock or user row bytes"))
            return Failed(failure, status, text, detail);
        return true;
    }
    ElfConfig config;
    if (LoadElfConfig(path, kFormatElf, job, &config, &failure, anyMcu)) {
        static const MegaByte kByPosition[3] = {kMegaLowFuse, kMegaHighFuse, kMegaExtFuse};
        for (uint8_t k = 0; k < config.fuseCount; ++k) {
            contents->set[kByPosition[k]] = true;
            contents->value[kByPosition[k]] = config.fuses[k];
        }
        contents->set[kMegaLock] = config.hasLock;
        contents->value[kMegaLock] = config.lock;
    } else if (!Lacks(failure, "no fuse or lock bytes")) {
        return Failed(failure, status, text, detail);
    }
    return true;
}
