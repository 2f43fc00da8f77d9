#include <gtest/gtest.h>

#include <string>

#include "download_steps.h"
#include "mcu_catalogue.h"

namespace {

TEST(HexPath, TheLastThreeCharactersOfTheNameAsOpenedDecide) {
    struct {
        const char* path;
        bool hex;
    } cases[] = {
        {"C:\\A.HEX", true},
        {"a.hex", true},
        {"prog.Hex", true},
        {"ahex", true},
        {"HEX", true},
        {"a.bin", false},
        {"a.ihx", false},
        {"hexfile", false},
        {"EX", false},
        {"", false},
        {"a.hexx", false},
        {"a.he", false},
        // The file system drops the dots and blanks that end the path.
        {"C:\\W\\PROG.HEX.", true},
        {"C:\\W\\PROG.HEX ", true},
        {"C:\\W\\PROG.HEX. . ", true},
        {"C:\\W\\PROG.HEX...", true},
        {"C:\\W\\PROG.BIN.", false},
        {"C:\\W\\PROG.HEX .X", false},
        {"C:\\W\\PROG.H EX", false},
        {"C:\\W\\PROG.HEX\t", false}, // a tab is kept
        // "." and ".." name the folder itself and its parent.
        {"C:\\W\\PROG.HEX\\.", true},
        {"C:\\W\\PROG.HEX\\..\\PROG.BIN", false},
        {"C:\\W\\PROG.HEX\\SUB\\..", true},
        {"C:\\W\\PROG.BIN\\A\\B\\..\\..", false},
        {"C:/W/PROG.HEX/.", true},
        {"C:\\W\\A.HEX\\..", false},
        // A path that ends in a folder opens no file.
        {"C:\\W\\A.HEX\\", false},
        {"C:\\W\\A.HEX\\ ", false},
        {"..", false},
        {".", false},
        // The \\?\ form is taken as it stands.
        {"\\\\?\\C:\\W\\PROG.HEX", true},
        {"\\\\?\\C:\\W\\PROG.HEX.", false},
        {"\\\\?\\C:\\W\\PROG.HEX\\.", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsHexPath(c.path), c.hex) << "[" << c.path << "]";
}

TEST(ProgrammingResultText, EachCodeHasItsText) {
    struct {
        uint8_t code;
        const char* text;
    } cases[] = {
        {kResultOk, "下载成功,共下载8000字节"},
        // A failed transfer names itself rather than leaving the last progress text.
        {kResultTransferFailed, "数据传输失败"},
        {kResultStopped, "用户终止"},
        {kResultTooLarge, "下载文件有效长度超出芯片容量"},
        {kResultVerifyFailed, "数据校验错误,请重新下载"},
        // No EEPROM on the model: not one of programming's own outcomes.
        {kResultUnsupported, "未知错误"},
        {kResultWrongModel, "未知错误"},
        {0xFF, "未知错误"},
    };
    for (const auto& c : cases) {
        char buffer[256];
        EXPECT_EQ(std::string(ProgrammingResultText(c.code, 8000, buffer, sizeof(buffer))), c.text)
            << static_cast<int>(c.code);
    }
}

} // namespace
