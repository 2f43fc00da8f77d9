#include "outcome.h"

#include <cstddef>

#include "commands.h"
#include "file_formats.h"
#include "mcu_catalogue.h"
#include "mcu_catalogue_more.h"

CliExit ExitOfResult(uint8_t code) {
    switch (code) {
    case kResultOk:
        return kExitOk;
    case kResultWrongModel:
    case kResultUnsupported:
    case kResultNoAnswer:
        return kExitIdentify;
    case kResultStopped:
        return kExitStopped;
    case kResultTooLarge:
        return kExitTooLarge;
    case kResultVerifyFailed:
        return kExitVerify;
    default:
        return kExitTransfer;
    }
}

namespace {

// The help's own paragraphs, each in both languages.
const CliTextPair kHelpHead = {
    "用法：morvane-cli [选项] COMMAND [MEMORY] [FILE] [then COMMAND ...]\n"
    "\n"
    "命令（用 then 连接的几个命令在一次识别后依次执行；第一个失败的命令以其退出码\n"
    "结束运行）：\n",
    "usage: morvane-cli [options] COMMAND [MEMORY] [FILE] [then COMMAND ...]\n"
    "\n"
    "Commands (several, joined by the word then, run in order after one\n"
    "identification; the first that fails ends the run with its status):\n"};
const CliTextPair kHelpFileEnd = {"\n选项：\n", "\nOptions:\n"};
// The --mcu line: the catalogue's models, wrapped at kHelpColumns: MORVANE's
// list, the further rows, the A versions of MORVANE's rows; then the notes
// (flowed with the names, or in lines of their own where they hold line breaks).
const char kHelpMcuOption[] = "  -m, --mcu NAME     ";
const CliTextPair kHelpMcuAliases = {"（同 MEGA8 MEGA16 MEGA32）；", "(as MEGA8 MEGA16 MEGA32);"};
const CliTextPair kHelpMcuNotes = {
    "不区分大小写；也可用器件全名（ATmega16）和简写（m328p、\n"
    "t85）；默认：在以上 ATmega 和 ATtiny 型号中自动识别",
    "case ignored; also the part names (ATmega16) and the short forms "
    "(m328p, t85); default: detect any of these ATmega and ATtiny models"};
constexpr size_t kHelpColumns = 80;
const CliTextPair kHelpTail = {
    "  -d, --device N     使用编号为 N 的桥接芯片（0..15）；默认：第一个能打开的\n"
    "  -P, --port PORT    芯片经串口（/dev/ttyUSB0、COM5）而不经桥接芯片连接，\n"
    "                     使用 -c 的协议\n"
    "  -c, --protocol P   串口协议：updi（UPDI 芯片，TX 与 RX 经电阻相连）、\n"
    "                     arduino（Arduino 引导程序，STK500 version 1）或 wiring\n"
    "                     （ATmega2560 的引导程序，STK500 version 2）\n"
    "  -b, --baud BAUD    串口的波特率（默认 115200；UPDI 最高 921600，高于 225000\n"
    "                     时提高 UPDI 时钟）\n"
    "  -s, --no-fast      所有传送都逐位进行。默认情况下，桥接芯片具备硬件串行流，\n"
    "                     且在芯片上验证过数据能完整到达时，ATmega 的 FLASH 和\n"
    "                     EEPROM 经硬件串行流传送；芯片自身的时钟对串行流太慢时\n"
    "                     （新出厂的 ATmega 运行在 1 MHz）改为逐位传送，并给出提示。\n"
    "                     -s 不做验证，也不用串行流\n"
    "  -F, --format FMT   ",
    "  -d, --device N     the bridge at index N (0..15); default: the first that opens\n"
    "  -P, --port PORT    the chip on a serial port (/dev/ttyUSB0, COM5) instead of a\n"
    "                     bridge, through the protocol of -c\n"
    "  -c, --protocol P   updi (a UPDI chip, TX and RX joined through a resistor),\n"
    "                     arduino (the Arduino bootloader, STK500 version 1) or\n"
    "                     wiring (the ATmega2560's bootloader, STK500 version 2)\n"
    "  -b, --baud BAUD    the serial port's baud rate (default 115200; UPDI: up to\n"
    "                     921600, above 225000 with a faster UPDI clock)\n"
    "  -s, --no-fast      bit-bang every transfer. By default an ATmega's flash and\n"
    "                     EEPROM go through the bridge's hardware serial stream where\n"
    "                     the bridge has it and a proof on the chip shows that the\n"
    "                     stream reaches it intact; a chip whose own clock is too slow\n"
    "                     for the stream (a new ATmega runs at 1 MHz) is bit-banged,\n"
    "                     with a line that says so. -s skips the proof and the stream\n"
    "  -F, --format FMT   "};
// After the formats' names.
const CliTextPair kHelpTailAfterFormats = {
    "：不论内容和文件名，按此格式处理 FILE\n"
    "      --keep-eeprom  芯片擦除会擦除 EEPROM 时（EESAVE 未编程），擦除前读出\n"
    "                     EEPROM，擦除后写回\n"
    "  -q, --quiet        不显示步骤和进度，只显示警告和结果行\n"
    "  -v, --verbose      每个阶段显示其传送方式（硬件串行流或逐位传送）和调用的\n"
    "                     桥接库函数\n"
    "  -f, --force        写入以下熔丝位值：编程 RSTDISBL 或 DWEN，选择外部时钟\n"
    "                     （CKSEL=0000；ATtiny13A 为 CKSEL=00），时钟不高于 500 kHz\n"
    "                     （计入 CKDIV8；晶振按其频率范围的下限），保留值，或板上\n"
    "                     可能缺少元件的时钟源：写入后本编程器可能再也无法连接\n"
    "                     芯片；也可烧写注明了其他 MCU 的 ELF 文件；UPDI 芯片上：\n"
    "                     检查所拒绝的值（交出 UPDI 引脚、加密、复位时的 CRC 校验、\n"
    "                     隐藏应用程序的分区）\n"
    "  --rewrite          即使 FLASH 和 EEPROM 已与文件相同也重新写入\n"
    "  --line             生产线：等待芯片，执行命令，每片芯片输出一行，等待芯片\n"
    "                     取下；Ctrl+C 结束并输出汇总（退出码：0，或最后一片失败\n"
    "                     芯片的退出码）\n"
    "  --serial START     与 --line 同用：向每片芯片的 EEPROM 写入序列号，从 START\n"
    "                     开始，每个号只用一次（失败芯片的号不再重用）；\n"
    "                     --serial-step N（1）、--serial-address A（0）、\n"
    "                     --serial-width W（4 字节）、--serial-order le|be（le）；\n"
    "                     每片芯片的任务结束时读回校验\n"
    "  --serial-restart   即使日志中已有更大的序列号，也从 START 开始（序列号\n"
    "                     将重复）\n"
    "  --serial-new-only  拒绝在序列号地址上已有序列号的芯片（否则在其记录中\n"
    "                     注明原有的序列号）\n"
    "  --log FILE         与 --line 同用：每片芯片向 FILE 追加一行 JSON 记录并写盘；\n"
    "                     序列号写入之前先记为已占用，生产线从日志中最大的序列号\n"
    "                     之后继续\n"
    "  --bridges LIST     在桥接芯片 N,N,... 或所有能打开的桥接芯片上执行同一任务，\n"
    "                     每个桥接芯片一个进程；退出码取其中最大者\n"
    "      --lang zh|en   输出语言：zh 中文，en 英文（默认随系统的区域设置）\n"
    "  -h, --help         显示本帮助\n"
    "      --version      显示版本号\n"
    "数值可用十进制或以 0x 开头的十六进制（以 0 开头的 010 这类写法不被接受）。\n"
    "Ctrl+C 中止任务：在芯片擦除之前中止，芯片保持原样；擦除之后，在页之间（FLASH）\n"
    "或字节之间（EEPROM）中止；也可中止对标准输入的等待。\n"
    "\n"
    "退出码：\n"
    "  0  成功\n"
    "  1  未找到 KQ417 桥接芯片\n"
    "  2  识别失败：没有 MCU 应答、型号不符或不支持此型号；也包括为其他 MCU\n"
    "     编译的 ELF 文件（未用 --force 时）\n"
    "  3  文件错误：无法打开、大小错误、无法读出或写入\n"
    "  4  错误的 HEX、S-record 或 ELF 文件\n"
    "  5  文件映像大于芯片的存储器\n"
    "  6  桥接芯片传输失败\n"
    "  7  校验错误（熔丝位字节读回的值与写入的不同也是）\n"
    "  8  已中止（Ctrl+C）\n"
    "  9  拒绝：未用 --force 的危险熔丝位值，或此型号没有的字节；也包括经引导程序\n"
    "     （-c arduino、wiring）读写熔丝位\n"
    "  10 命令行错误（也包括 -c updi 时没有 UPDI 时钟能接受的波特率）\n"
    "  11 拒绝：芯片的加密位禁止读出和校验（read、verify；加密位禁止编程时\n"
    "     write eeprom 也被拒绝）；只有擦除芯片能清除加密位\n"
    "  12 桥接芯片正被其他程序使用；未向目标芯片发送任何数据\n",
    ": FILE's format, whatever its\n"
    "                     content or name\n"
    "      --keep-eeprom  before a chip erase that clears the EEPROM (EESAVE not\n"
    "                     programmed), read the EEPROM, and write it back after it\n"
    "  -q, --quiet        no steps and no progress: warnings and the outcome line\n"
    "  -v, --verbose      per phase, the path of its transfers (hardware stream or\n"
    "                     bit-banged) and the bridge library calls it made\n"
    "  -f, --force        write fuse values that program RSTDISBL or DWEN or select\n"
    "                     the external clock (CKSEL=0000; ATtiny13A CKSEL=00), a\n"
    "                     clock of 500 kHz or less (CKDIV8 counted; a crystal range\n"
    "                     by its lower end), a reserved value or a clock source that\n"
    "                     needs a part a board may lack: after that, this\n"
    "                     programmer may no longer reach the chip; also program\n"
    "                     an ELF file that names another MCU than the chip's; on a\n"
    "                     UPDI chip, the values its guard refuses (the UPDI pin\n"
    "                     given away, a lock, the CRC check at reset, sections that\n"
    "                     hide the application)\n"
    "  --rewrite          write flash and EEPROM even where they hold the file's bytes\n"
    "  --line             a production line: wait for a chip, run the commands, one\n"
    "                     line per chip, wait until it is taken out; Ctrl+C ends it\n"
    "                     with a summary (status: 0, or the last failed chip's)\n"
    "  --serial START     with --line: a number into each chip's EEPROM, START and\n"
    "                     on, each given once (a failed chip's is not given again);\n"
    "                     --serial-step N (1), --serial-address A (0),\n"
    "                     --serial-width W (4 bytes), --serial-order le|be (le);\n"
    "                     read back at the end of each chip's run\n"
    "  --serial-restart   start at START even where the log holds higher numbers\n"
    "                     (numbers then repeat)\n"
    "  --serial-new-only  refuse a chip that holds a number at the serial's address\n"
    "                     already (else its record names that number)\n"
    "  --log FILE         with --line: one JSON line per chip, appended and flushed;\n"
    "                     a number is logged as taken before it is written, and a\n"
    "                     line goes on after the highest number its log holds\n"
    "  --bridges LIST     the same job on bridges N,N,... or all that open, one\n"
    "                     process each; status: the highest of theirs\n"
    "      --lang zh|en   the language of the texts (default: the locale's)\n"
    "  -h, --help         this text\n"
    "      --version      the version number\n"
    "Numbers are decimal or 0x hexadecimal (a leading 0, as in 010, is refused).\n"
    "Ctrl+C stops the job: before the chip erase, the chip is left as it was; after\n"
    "it, between pages (flash) or bytes (EEPROM); also the wait for standard input.\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  no KQ417 bridge found\n"
    "  2  identification failed: no MCU answered, wrong model, or not supported;\n"
    "     also an ELF file built for another MCU (without --force)\n"
    "  3  file error: cannot open, wrong size, cannot read or write\n"
    "  4  bad HEX, S-record or ELF file\n"
    "  5  image larger than the chip's memory\n"
    "  6  bridge transfer failed\n"
    "  7  verify mismatch (also fuse bytes that read back otherwise)\n"
    "  8  stopped (Ctrl+C)\n"
    "  9  refused: a risky fuse value without --force, or a byte the model lacks;\n"
    "     also fuses through a bootloader (-c arduino, wiring)\n"
    "  10 wrong command line (also a baud rate that no UPDI clock takes)\n"
    "  11 refused: the chip's lock bits disable reading and verifying (read,\n"
    "     verify; write eeprom also where they disable programming); only a chip\n"
    "     erase clears them\n"
    "  12 the bridge is held by another program; nothing was sent to the target\n"};

const char* In(const CliTextPair& pair, CliLanguage language) {
    return language == CliLanguage::Chinese ? pair.chinese : pair.english;
}

// The columns a text takes on a terminal: a Chinese character two.
size_t Columns(const std::string& text) {
    size_t columns = 0;
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
#if defined(_WIN32)
        columns += 1; // code page 936: two bytes, two columns
#else
        columns += c < 0x80 ? 1 : c >= 0xE0 ? 2 : 0; // UTF-8: a lead byte of three
#endif
    }
    return columns;
}

std::string McuOptionLines(CliLanguage language) {
    std::string words;
    for (int32_t index = kMcuAuto + 1; index < kMcuCount; ++index)
        words += std::string(kMcuList[index].name) + " ";
    for (int32_t k = 0; k < kMcuMoreCount; ++k)
        words += std::string(kMcuMore[k].name) + " ";
    for (int32_t k = 0; k < kMcuAliasCount; ++k)
        words += std::string(kMcuAliases[k].name) + " ";
    const std::string notes = In(kHelpMcuNotes, language);
    const bool notesInLines = notes.find('\n') != std::string::npos;
    words += In(kHelpMcuAliases, language);
    if (!notesInLines) words += " " + notes;
    const std::string indent(sizeof(kHelpMcuOption) - 1, ' ');
    std::string text = kHelpMcuOption, line;
    size_t start = 0;
    while (start < words.size()) {
        size_t end = words.find(' ', start);
        if (end == std::string::npos) end = words.size();
        const std::string word = words.substr(start, end - start);
        if (!line.empty() && indent.size() + Columns(line) + 1 + Columns(word) > kHelpColumns) {
            text += line + "\n" + indent;
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    text += line + "\n";
    for (size_t at = 0; notesInLines && at < notes.size();) {
        const size_t end = notes.find('\n', at);
        text += indent + notes.substr(at, end - at) + "\n";
        at = end == std::string::npos ? notes.size() : end + 1;
    }
    return text;
}

} // namespace

std::string CliHelpText(CliLanguage language) {
    std::string text = In(kHelpHead, language);
    for (int k = 0; k < kCliCommandCount; ++k)
        text += language == CliLanguage::Chinese ? kCliCommands[k].helpChinese
                                                 : kCliCommands[k].help;
    return text + FileFormatHelp(language) + In(kHelpFileEnd, language) +
           McuOptionLines(language) + In(kHelpTail, language) + FileFormatNames(language) +
           In(kHelpTailAfterFormats, language);
}
