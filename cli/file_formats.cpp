#include "file_formats.h"

#include "cli_files.h"
#include "cli_texts.h"
#include "hex_writer.h"
#include "srec_writer.h"

namespace {

bool ReadHex(ByteSource& file, bool, uint8_t* image, uint32_t* count, ImageFault* fault) {
    return ReadIntelHex(file, image, count, fault);
}
bool ReadSrecImage(ByteSource& file, bool, uint8_t* image, uint32_t* count, ImageFault* fault) {
    return ReadSrec(file, image, count, fault);
}
bool ReadElf(ByteSource& file, bool eeprom, uint8_t* image, uint32_t* count, ImageFault* fault) {
    return ReadElfMemory(file, eeprom ? kElfEeprom : kElfFlash, image, count, fault);
}
bool ReadRaw(ByteSource& file, bool, uint8_t* image, uint32_t* count, ImageFault* fault) {
    return ReadRawImage(file, image, count, fault);
}

std::string WriteHex(const uint8_t* memory, uint32_t n, const FormatWrite& how) {
    return how.whole ? WholeImageToHex(memory, n) : ImageToHex(memory, n);
}
std::string WriteSrec(const uint8_t* memory, uint32_t n, const FormatWrite& how) {
    return ImageToSrec(memory, n, how.header, SrecAddressBytesOfName(how.path), how.whole);
}
std::string WriteRaw(const uint8_t* memory, uint32_t n, const FormatWrite&) {
    return std::string(reinterpret_cast<const char*>(memory), n);
}

const char* const kHexNames[] = {"HEX", "IHX", "EEP", nullptr};
const char* const kSrecNames[] = {"SREC", "S19", "S28", "S37", nullptr};
const char* const kElfNames[] = {"ELF", nullptr};
const char* const kNoNames[] = {nullptr};

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameWord(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (Upper(*a) != Upper(*b)) return false;
    return *a == *b;
}

} // namespace

// In the order of recognition; raw, which recognises nothing, last.
const FileFormatRow kFileFormats[] = {
    {kFormatElf, "elf", StartsAsElf, kElfNames, false, kMaxInputBytes, ReadElf, nullptr,
     kCliTextBadElf, "avr-gcc ELF: flash, EEPROM, fuses and lock; up to 16 MiB",
     "avr-gcc ELF：FLASH、EEPROM、熔丝位和加密位；最大 16 MiB"},
    {kFormatIhex, "ihex", StartsAsIntelHex, kHexNames, true, kImageBytes, ReadHex, WriteHex,
     kCliTextBadHex, "Intel HEX, CR LF or LF line ends",
     "Intel HEX，行尾为 CR LF 或 LF"},
    {kFormatSrec, "srec", StartsAsSrec, kSrecNames, true, kImageBytes, ReadSrecImage, WriteSrec,
     kCliTextBadSrec, "Motorola S-record", "Motorola S-record"},
    {kFormatRaw, "raw", nullptr, kNoNames, false, kImageBytes, ReadRaw, WriteRaw, kCliTextBadHex,
     "raw binary: what no other row recognises",
     "二进制文件：其他格式都不能识别的文件"},
};
const int kFileFormatCount = static_cast<int>(sizeof(kFileFormats) / sizeof(kFileFormats[0]));

const FileFormatRow* FindFileFormat(ImageFormat format) {
    for (const FileFormatRow& row : kFileFormats)
        if (row.format == format) return &row;
    return nullptr;
}

const FileFormatRow* FileFormatNamed(const char* word) {
    for (const FileFormatRow& row : kFileFormats)
        if (word != nullptr && SameWord(word, row.name)) return &row;
    return nullptr;
}

const FileFormatRow* FileFormatOfStart(const FileStart& start) {
    for (const FileFormatRow& row : kFileFormats)
        if (row.starts == nullptr || row.starts(start)) return &row;
    return &kFileFormats[kFileFormatCount - 1];
}

std::string FileFormatNames(CliLanguage language) {
    const bool chinese = language == CliLanguage::Chinese;
    std::string names;
    for (int k = 0; k < kFileFormatCount; ++k)
        names += std::string(k == 0                      ? ""
                             : k + 1 == kFileFormatCount ? (chinese ? " 或 " : " or ")
                             : chinese                   ? "、"
                                                         : ", ") +
                 kFileFormats[k].name;
    return names;
}

std::string FileFormatHelp(CliLanguage language) {
    const bool chinese = language == CliLanguage::Chinese;
    std::string text =
        chinese ? "文件格式（读入时按内容判断，否则按文件名；-F FMT 可指定格式）：\n"
                : "FILE read: its format by its content, else by its name (-F FMT names it):\n";
    for (const FileFormatRow& row : kFileFormats) {
        std::string line = std::string("  ") + row.name;
        line.resize(8, ' ');
        line += chinese ? row.helpChinese : row.help;
        if (row.write == nullptr) {
            line += chinese ? "；只读" : "; read only";
        } else if (row.extensions[0] != nullptr) {
            line += chinese ? "；写出时用于" : "; written for";
            for (const char* const* name = row.extensions; *name != nullptr; ++name) {
                line += " .";
                for (const char* c = *name; *c != '\0'; ++c)
                    line += static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
            }
        } else {
            line += chinese ? "；用于其他文件名的写出" : "; written for any other name";
        }
        text += line + "\n";
    }
    if (chinese)
        return text +
               "文件最大 1 MiB（ELF 文件 16 MiB）；名为 .hex 或 .srec 而内容不是此格式的文件将\n"
               "被拒绝。注明了 MCU 的 ELF 文件（avr-gcc -mmcu）不能用于其他型号，除非使用\n"
               "选项 --force。FILE 为 - 时表示标准输入（只读一次）或标准输出。\n";
    return text + "At most 1 MiB (an ELF file 16 MiB); a file named .hex or .srec that is not\n"
                  "such text is refused. An ELF file that names its MCU (avr-gcc -mmcu) is\n"
                  "refused for another model unless --force. FILE - is standard input (read\n"
                  "once) or standard output.\n";
}
