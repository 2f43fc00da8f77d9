// libFuzzer target for ParseCommandLine (built by tools/fuzz-cmdline with clang
// and the address and undefined-behaviour sanitizers).
//
// The input, cut at its first NUL, is the command-line text, held in a block
// of exactly its length plus the NUL, so that a read past the text is caught.
// Every parse must:
//   - give 0 (empty text only), 1 or 2;
//   - on 1: leave an MCU index below kMcuCount, an action word WF, WE or RM, WE only
//     for the ATmega rows, RM only without a quoted path, the start action flag set, and
//     for WF and WE a path that fits the 260-byte buffer and the file-chosen flag;
//   - agree in result, MCU index, action word and path with a plain parser
//     below that takes the rules one step at a time on std::string.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app_state.h"
#include "cmdline.h"
#include "engine_state.h"
#include "mcu_catalogue.h"

namespace {

struct Parsed {
    int result = 0;
    int32_t mcuIndex = 0;
    std::string action;
    bool hasPath = false;
    std::string path;
};

// Code page 936: a lead byte 0x81..0xFE with a trail byte 0x40..0xFE (not
// 0x7F) is one character and keeps its bytes; ASCII letters are upper-cased.
std::string UpperCased(const std::string& text) {
    std::string out = text;
    for (size_t i = 0; i < out.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        if (c >= 0x81 && c <= 0xFE && i + 1 < out.size()) {
            const unsigned char t = static_cast<unsigned char>(out[i + 1]);
            if (t >= 0x40 && t <= 0xFE && t != 0x7F) {
                ++i;
                continue;
            }
        }
        if (c >= 'a' && c <= 'z') out[i] = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

Parsed PlainParse(const std::string& text) {
    Parsed p;
    if (text.empty()) return p;
    p.result = kCommandLineInvalid;
    if (text.size() > 255) return p;
    std::string copy = UpperCased(text);
    const size_t open = copy.find('"');
    if (open != std::string::npos) {
        const size_t close = copy.find('"', open + 1);
        if (close == std::string::npos) return p;
        p.hasPath = true;
        p.path = copy.substr(open + 1, close - open - 1);
        copy.resize(open);
    }
    const std::vector<std::string> words = Words(copy);
    if (words.empty() || words[0].size() >= 15) return p;
    int32_t mcu = -1;
    if (words[0] == "MEGA") mcu = kMcuAuto;
    for (int32_t i = 1; i < kMcuCount && mcu < 0; ++i)
        if (words[0] == kMcuList[i].name) mcu = i;
    if (mcu < 0) return p;
    p.mcuIndex = mcu;
    if (words.size() < 2 || words[1].size() != 2) return p;
    p.action = words[1];
    const bool ok = (p.action == "WF" && p.hasPath) ||
                    (p.action == "WE" && p.hasPath && mcu <= kMcuLastAvr) ||
                    (p.action == "RM" && !p.hasPath);
    if (!ok || words.size() > 2) return p;
    p.result = kCommandLineValid;
    return p;
}

void Check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t length = strnlen(reinterpret_cast<const char*>(data), size);
    char* text = static_cast<char*>(std::malloc(length + 1));
    std::memcpy(text, data, length);
    text[length] = '\0';

    ResetStartupState();
    std::memset(g_programFilePath, 'Z', sizeof(g_programFilePath));
    const int result = ParseCommandLine(text);
    const Parsed plain = PlainParse(std::string(text, length));
    std::free(text);

    Check(result == kCommandLineEmpty || result == kCommandLineValid ||
          result == kCommandLineInvalid);
    Check(result == plain.result);
    if (result == kCommandLineEmpty) {
        Check(length == 0 && g_mcuIndex == 0 && g_startActionFlag == 0 && g_fileChosenFlag == 0);
        return 0;
    }
    if (result == kCommandLineInvalid) {
        Check(g_startActionFlag == 0);
        return 0;
    }
    const int32_t mcu = g_mcuIndex.load();
    Check(mcu >= 0 && mcu < kMcuCount && mcu == plain.mcuIndex);
    Check(g_startActionFlag == 1);
    const std::string action(g_actionWord, strnlen(g_actionWord, sizeof(g_actionWord)));
    Check(action == plain.action);
    Check(action == "WF" || action == "WE" || action == "RM");
    if (action == "WE") Check(IsAvrIndex(mcu));
    if (action == "RM") {
        Check(g_fileChosenFlag == 0);
        return 0;
    }
    Check(g_fileChosenFlag == 1);
    const size_t pathLength = strnlen(g_programFilePath, sizeof(g_programFilePath));
    Check(pathLength < sizeof(g_programFilePath));
    Check(std::string(g_programFilePath, pathLength) == plain.path);
    return 0;
}
