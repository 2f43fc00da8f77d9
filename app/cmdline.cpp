#include "cmdline.h"

#include <cstring>

#include "app_state.h"
#include "cp936.h"
#include "engine_state.h"
#include "mcu_catalogue.h"

const char kHelpText[] = "1.显示帮助\n"
                         "MORVANE /? \n"
                         "\n"
                         "2.下载文件\n"
                         "MORVANE %1 %2 %3\n"
                         "参数1: 参考下面复位的参数1\n"
                         "参数2: WF 对FLASH编程 WE 对EEPROM编程\n"
                         "参数3: 下载文件路径\n"
                         "例: MORVANE MEGA8  WF \"D:\\down\\down.hex\"\n"
                         "以上实现把down.hex下载到MEGA8的FLASH\n"
                         "\n"
                         "3.复位\n"
                         "MORVANE %1 %2\n"
                         "参数1:可能取值如下:\n"
                         "MEGA , MEGA8, MEGA16, MEGA32, MEGA64, MEGA128, MEGA8515,\n"
                         "MEGA8535, MEGA48 MEGA88,MEGA168, AT89S51,AT89S52\n"
                         "其 MEGA 为自动识别所支持的MEGA系列MCU\n"
                         "参数2: RM\n"
                         "例: MORVANE AT89S51 RM\n"
                         "以上实现对AT89S51的复位";

namespace {

constexpr size_t kMaxLineChars = 255;
constexpr size_t kMaxMcuWordChars = 14;
// One past the list: no entry has this index.
constexpr int32_t kNoMcuNamed = kMcuCount;

// Upper-cases ASCII letters and copies double-byte characters whole.
void UpperCaseCopy(const char* text, char* out) {
    size_t i = 0;
    while (text[i] != '\0') {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (IsCp936LeadByte(c) && IsCp936TrailByte(static_cast<unsigned char>(text[i + 1]))) {
            out[i] = text[i];
            out[i + 1] = text[i + 1];
            i += 2;
            continue;
        }
        out[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : text[i];
        ++i;
    }
    out[i] = '\0';
}

// Cuts the next word (blank-separated, 0x20 only) out of *cursor.
const char* NextWord(char** cursor) {
    char* p = *cursor;
    while (*p == ' ')
        ++p;
    if (*p == '\0') {
        *cursor = p;
        return nullptr;
    }
    char* word = p;
    while (*p != '\0' && *p != ' ')
        ++p;
    if (*p == ' ') *p++ = '\0';
    *cursor = p;
    return word;
}

int32_t McuIndexOfWord(const char* word) {
    if (std::strcmp(word, "MEGA") == 0) return kMcuAuto;
    // A word has no blank: "MEGA AUTO" (row 0) is never one.
    const int32_t index = McuIndexOfListName(word);
    return index > kMcuAuto ? index : kNoMcuNamed;
}

} // namespace

const char* ArgumentText(const char* line) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(line);
    bool quoted = false;
    while (*p > ' ' || (*p != '\0' && quoted)) {
        if (*p == '"') quoted = !quoted;
        if (IsCp936LeadByte(*p) && p[1] != '\0') ++p;
        ++p;
    }
    while (*p != '\0' && *p <= ' ')
        ++p;
    return reinterpret_cast<const char*>(p);
}

int ParseCommandLine(const char* text) {
    if (text[0] == '\0') return kCommandLineEmpty;
    size_t length = std::strlen(text);
    if (length > kMaxLineChars) return kCommandLineInvalid;
    g_mcuIndex = kNoMcuNamed;

    char copy[kMaxLineChars + 1];
    UpperCaseCopy(text, copy);

    bool quotedPath = false;
    if (char* open = std::strchr(copy, '"')) {
        char* close = std::strchr(open + 1, '"');
        if (close == nullptr) return kCommandLineInvalid;
        size_t pathLength = static_cast<size_t>(close - open - 1);
        std::memcpy(g_programFilePath, open + 1, pathLength);
        g_programFilePath[pathLength] = '\0';
        g_fileChosenFlag = 1;
        quotedPath = true;
        *open = '\0';
    }

    char* cursor = copy;
    const char* mcuWord = NextWord(&cursor);
    if (mcuWord == nullptr || std::strlen(mcuWord) > kMaxMcuWordChars) return kCommandLineInvalid;
    int32_t mcuIndex = McuIndexOfWord(mcuWord);
    if (mcuIndex == kNoMcuNamed) return kCommandLineInvalid;
    g_mcuIndex = mcuIndex;

    const char* actionWord = NextWord(&cursor);
    if (actionWord == nullptr || std::strlen(actionWord) != 2) return kCommandLineInvalid;
    g_actionWord[0] = actionWord[0];
    g_actionWord[1] = actionWord[1];
    g_actionWord[2] = '\0';

    if (std::strcmp(actionWord, "WF") == 0) {
        if (!quotedPath) return kCommandLineInvalid;
    } else if (std::strcmp(actionWord, "WE") == 0) {
        if (!quotedPath || !OffersEeprom(mcuIndex)) return kCommandLineInvalid;
    } else if (std::strcmp(actionWord, "RM") == 0) {
        if (quotedPath) return kCommandLineInvalid;
    } else {
        return kCommandLineInvalid;
    }

    if (NextWord(&cursor) != nullptr) return kCommandLineInvalid;
    g_startActionFlag = 1;
    return kCommandLineValid;
}
