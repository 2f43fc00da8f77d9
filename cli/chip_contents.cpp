#include "chip_contents.h"

#include "download_steps.h"
#include "outcome.h"
#include "program_file.h"

bool LoadChipContents(const EngineJob& job, const std::string& path, ChipContents* contents,
                      int* status, std::string* text, std::string* detail) {
    *contents = ChipContents();
    detail->clear();
    const uint8_t* data = nullptr;
    uint32_t count = 0, fileBytes = 0;
    // The pending status text is the loader's failure text.
    struct Capture {
        static void Status(void* context, const char* line) {
            *static_cast<std::string*>(context) = line;
        }
    };
    std::string last;
    const ProgressSink sink = {&last, nullptr, nullptr, nullptr, Capture::Status};
    EngineJob quiet = job;
    quiet.progress = &sink;
    const int loaded = LoadProgramData(quiet, path.c_str(), &data, &count, &fileBytes);
    if (loaded != kFileReadOk) {
        *status = loaded == kFileHexRefused ? kExitBadHex : kExitFile;
        *text = last;
        return false;
    }
    contents->flash.assign(data, data + count);
    return true;
}
