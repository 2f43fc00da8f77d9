#include "download_steps.h"

#include <cstdio>
#include <cstring>

#include "app_state.h"
#include "engine_state.h"
#include "hex_image.h"
#include "identify.h"
#include "mcu_catalogue.h"
#include "program_file.h"
#include "programming.h"
#include "progress.h"

namespace {

constexpr int kMessageChars = 256;

} // namespace

bool IsHexPath(const char* path) {
    size_t length = std::strlen(path);
    if (length < 3) return false;
    const char* tail = path + length - 3;
    for (int i = 0; i < 3; ++i) {
        char c = tail[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != "HEX"[i]) return false;
    }
    return true;
}

const char* ProgrammingResultText(uint8_t code, uint32_t byteCount, char* buffer, int size) {
    switch (code) {
    case kResultOk:
        std::snprintf(buffer, static_cast<size_t>(size), "下载成功,共下载%d字节",
                      static_cast<int>(byteCount));
        return buffer;
    case kResultTransferFailed:
        return ResultText(kResultTransferFailed);
    case kResultStopped:
    case kResultTooLarge:
    case kResultVerifyFailed:
        return ResultText(code);
    default:
        return ResultText(0xFF); // "未知错误"
    }
}

uint8_t IdentifyJobMcu() {
    SetStatusText("正在识别MCU型号...");
    const EngineResult identified = IdentifyMcu();
    if (IdentificationFailed(identified)) SetStatusText(ResultText(identified));
    return identified;
}

bool IdentificationFailed(uint8_t code) {
    switch (code) {
    case kResultTransferFailed:
    case kResultNoAnswer:
    case kResultWrongModel:
    case kResultUnsupported:
        return true;
    default:
        return false;
    }
}

int LoadProgramData(const char* path, const uint8_t** data, uint32_t* byteCount,
                    uint32_t* fileBytes) {
    const int read = ReadProgramFile(path, g_rawFileBuffer, kFileBufferBytes, byteCount);
    if (fileBytes != nullptr) *fileBytes = *byteCount;
    switch (read) {
    case kFileOpenFailed:
        SetStatusText("打开文件失败");
        return read;
    case kFileSizeError:
        SetStatusText("文件大小错误");
        return read;
    case kFileReadError:
        SetStatusText("读文件错误");
        return read;
    default:
        break;
    }

    *data = g_rawFileBuffer;
    if (IsHexPath(path)) {
        SetStatusText("正在进行文件转换...");
        if (HexToImage(g_rawFileBuffer, *byteCount, g_imageBuffer, byteCount) == 0) {
            SetStatusText("错误的HEX文件");
            return kFileHexRefused;
        }
        *data = g_imageBuffer;
    }
    return kFileReadOk;
}

uint8_t ProgramJobData(int32_t eepromFlag, const uint8_t* data, uint32_t byteCount) {
    char message[kMessageChars];
    const char* name = kMcuList[g_mcuIndex.load()].name;
    EngineResult programmed;
    if (eepromFlag == 1) {
        std::snprintf(message, sizeof(message), "正在对%s的EEPROM进行编程...", name);
        SetStatusText(message);
        programmed = ProgramEeprom(data, byteCount);
    } else {
        std::snprintf(message, sizeof(message), "正在对%s的FLASH进行编程...", name);
        SetStatusText(message);
        programmed = ProgramFlash(data, byteCount);
    }
    SetStatusText(ProgrammingResultText(programmed, byteCount, message, sizeof(message)));
    return programmed;
}

int RunDownloadSteps(int32_t eepromFlag) {
    const EngineResult identified = IdentifyJobMcu();
    if (IdentificationFailed(identified)) return identified;

    const uint8_t* programData = nullptr;
    uint32_t byteCount = 0;
    if (LoadProgramData(g_programFilePath, &programData, &byteCount) != kFileReadOk)
        return kJobFileFailed;
    return ProgramJobData(eepromFlag, programData, byteCount);
}
