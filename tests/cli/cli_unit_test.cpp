// The console programmer's portable pieces: command line, HEX writer, fuse rules,
// help text and texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_args.h"
#include "fuse_rules.h"
#include "mcu_catalogue_more.h"
#include "hex_image.h"
#include "hex_writer.h"
#include "mcu_catalogue.h"
#include "mcu_catalogue_more.h"
#include "outcome.h"

namespace {

bool Parse(std::vector<const char*> words, CliArgs* args, std::string* error) {
    words.insert(words.begin(), "morvane-cli");
    return ParseCliArgs(static_cast<int>(words.size()), words.data(), args, error);
}

TEST(CliArgs, AcceptedLines) {
    CliArgs args;
    std::string error;
    ASSERT_TRUE(Parse({"write", "flash", "a.hex"}, &args, &error)) << error;
    EXPECT_EQ(args.command, kCommandWrite);
    EXPECT_FALSE(args.eeprom);
    EXPECT_EQ(args.file, "a.hex");
    EXPECT_EQ(args.model, nullptr);
    EXPECT_EQ(args.deviceIndex, -1);
    EXPECT_TRUE(args.fast);

    ASSERT_TRUE(Parse({"-m", "mega128", "-d3", "-s", "-q", "READ", "EEPROM", "-x.bin"}, &args,
                      &error) == false);
    ASSERT_TRUE(Parse({"-m", "mega128", "-d3", "-s", "-q", "READ", "EEPROM", "--", "-x.bin"}, &args,
                      &error))
        << error;
    EXPECT_EQ(args.command, kCommandRead);
    EXPECT_TRUE(args.eeprom);
    EXPECT_EQ(args.file, "-x.bin");
    EXPECT_EQ(args.model, &kMcuList[McuIndexOfListName("MEGA128")]);
    EXPECT_EQ(args.deviceIndex, 3);
    EXPECT_FALSE(args.fast);
    EXPECT_TRUE(args.quiet);

    ASSERT_TRUE(Parse({"--mcu=AT89S52", "verify", "flash", "x", "--device", "15"}, &args, &error));
    EXPECT_EQ(args.model, &kMcuList[kMcuAt89S52]);
    EXPECT_EQ(args.deviceIndex, 15);

    ASSERT_TRUE(
        Parse({"--mcu", "MEGA AUTO", "fuses", "low=0xE4", "HIGH=153", "--force"}, &args, &error));
    EXPECT_EQ(args.model, nullptr);
    EXPECT_TRUE(args.force);
    EXPECT_TRUE(args.set[kMegaLowFuse] && args.set[kMegaHighFuse]);
    EXPECT_FALSE(args.set[kMegaLock] || args.set[kMegaExtFuse]);
    EXPECT_EQ(args.value[kMegaLowFuse], 0xE4);
    EXPECT_EQ(args.value[kMegaHighFuse], 153);

    ASSERT_TRUE(Parse({"-F", "srec", "write", "eeprom", "-"}, &args, &error)) << error;
    EXPECT_EQ(args.format, kFormatSrec);
    EXPECT_EQ(args.file, "-");
    ASSERT_TRUE(Parse({"--format=ELF", "verify", "flash", "main.out"}, &args, &error)) << error;
    EXPECT_EQ(args.format, kFormatElf);
    ASSERT_TRUE(Parse({"-Fraw", "read", "flash", "main.elf"}, &args, &error)) << error;
    EXPECT_EQ(args.format, kFormatRaw);
    ASSERT_TRUE(Parse({"fuses", "low=0x62", "main.elf"}, &args, &error)) << error;
    EXPECT_EQ(args.file, "main.elf");
    EXPECT_TRUE(args.set[kMegaLowFuse]);
    EXPECT_FALSE(args.set[kMegaHighFuse]);

    ASSERT_TRUE(Parse({"-m", "at89s51", "fuses", "lock=3"}, &args, &error));
    EXPECT_EQ(args.value[kMegaLock], 3);
    ASSERT_TRUE(Parse({"--help"}, &args, &error));
    EXPECT_TRUE(args.help);
    ASSERT_TRUE(Parse({"-m", "auto", "identify"}, &args, &error));
    EXPECT_EQ(args.command, kCommandIdentify);
}

TEST(CliArgs, RefusedLines) {
    const std::vector<std::vector<const char*>> lines = {
        {},
        {"-q"},
        {"flash"},
        {"write", "flash"},
        {"write", "rom", "a.hex"},
        {"read", "flash", "a", "b"},
        {"erase", "flash"},
        {"-m", "MEGA1281", "identify"},
        {"-m"},
        {"-d", "16", "identify"},
        {"-d", "-1", "identify"},
        {"-d", "1x", "identify"},
        {"--devices", "1", "identify"},
        {"--fast", "identify"},
        {"fuses", "low"},
        {"fuses", "low=0x100"},
        {"fuses", "low="},
        {"fuses", "fuse=1"},
        {"-m", "AT89S52", "write", "eeprom", "a.bin"},
        {"-m", "AT89S52", "fuses", "lock=4"},
        {"-m", "AT89S52", "fuses", "low=0xFF"},
        {"-m", "AT89S52", "fuses", "main.elf"},
        {"fuses", "a.elf", "b.elf"},
        {"fuses", "a.elf", "high"},
        {"-F", "bin", "write", "flash", "a.bin"},
        {"write", "flash", "a.bin", "-F"},
        {"read", "flash", "main.elf"},
        {"-F", "elf", "read", "eeprom", "a.hex"},
    };
    for (const auto& line : lines) {
        CliArgs args;
        std::string error;
        std::string joined;
        for (const char* word : line)
            joined += std::string(word) + " ";
        EXPECT_FALSE(Parse(line, &args, &error)) << joined;
        EXPECT_FALSE(error.empty()) << joined;
    }
}

std::vector<uint8_t> Read(const std::string& text, uint32_t* length) {
    std::vector<uint8_t> image(kImageBytes);
    EXPECT_EQ(HexToImage(reinterpret_cast<const uint8_t*>(text.data()),
                         static_cast<uint32_t>(text.size()), image.data(), length),
              1);
    return image;
}

TEST(HexWriter, RecordsAsTheReaderAndObjcopyTakeThem) {
    std::vector<uint8_t> image(0x10000 + 40, 0xFF);
    image[0] = 0x0C;
    image[1] = 0x94;
    image[0x10000 + 20] = 0x55; // above 64 KiB; bytes 21.. are trailing erased bytes
    const std::string text = ImageToHex(image.data(), static_cast<uint32_t>(image.size()));
    EXPECT_EQ(text.substr(0, 41), ":100000000C94FFFFFFFFFFFFFFFFFFFFFFFFFFFF");
    EXPECT_NE(text.find("\r\n:020000040001F9\r\n:10000000"), std::string::npos);
    EXPECT_NE(text.find(":0500100"), std::string::npos); // the last, short record
    EXPECT_EQ(text.substr(text.size() - 13), ":00000001FF\r\n");
    EXPECT_EQ(text.find('\n', 0), 44u);

    uint32_t length = 0;
    std::vector<uint8_t> back = Read(text, &length);
    EXPECT_EQ(length, 0x10000u + 21);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), back.begin()));
}

TEST(HexWriter, ErasedAndEmptyImages) {
    const uint8_t erased[64] = {0xFF, 0xFF};
    std::vector<uint8_t> all(64, 0xFF);
    EXPECT_EQ(ImageToHex(all.data(), 64), ":00000001FF\r\n");
    EXPECT_EQ(ImageToHex(erased, 0), ":00000001FF\r\n");
    EXPECT_EQ(UsedLength(erased, 64), 64u); // ends in zeros
    uint8_t one[3] = {0xFF, 0x00, 0xFF};
    EXPECT_EQ(ImageToHex(one, 3), ":02000000FF00FF\r\n:00000001FF\r\n");
}

TEST(FuseRules, RiskySettingsByModel) {
    struct {
        const char* mcu; // list name
        MegaByte byte;
        uint8_t value;
        const char* risk; // nullptr: none
    } cases[] = {
        {"MEGA8", kMegaHighFuse, 0x59, "RSTDISBL"}, // bit 7
        {"MEGA8", kMegaHighFuse, 0xD9, nullptr},    // shipped
        {"MEGA16", kMegaHighFuse, 0x19, nullptr},   // bit 7 is OCDEN
        {"MEGA88", kMegaHighFuse, 0x5F, "RSTDISBL"},
        {"MEGA88", kMegaHighFuse, 0x9F, "DWEN"},
        {"MEGA168", kMegaHighFuse, 0xDF, nullptr},
        {"MEGA8515", kMegaHighFuse, 0x59, nullptr}, // bit 7 is S8515C
        {"MEGA16", kMegaLowFuse, 0xE0, "CKSEL=0000"},
        {"MEGA48", kMegaLowFuse, 0x60, "CKSEL=0000"},
        {"MEGA16", kMegaLowFuse, 0xE1, nullptr},
        {"MEGA16", kMegaLowFuse, 0xEF, nullptr},
        {"MEGA16", kMegaLock, 0x00, nullptr},
        {"MEGA128", kMegaExtFuse, 0x00, nullptr},
        // Clocks the bridge cannot program: too slow (CKDIV8 named where it
        // counts), or from a part that may not be fitted.
        {"MEGA48", kMegaLowFuse, 0x63, "CKDIV8+CKSEL=0011"},
        {"MEGA48", kMegaLowFuse, 0xE3, "CKSEL=0011"},
        {"MEGA168", kMegaLowFuse, 0x6B, "CKDIV8+CKSEL=1011"},
        {"MEGA88", kMegaLowFuse, 0xE1, "CKSEL=0001"}, // reserved
        {"MEGA16", kMegaLowFuse, 0x69, "CKSEL=1001"}, // bit 7 is BODLEVEL
        {"MEGA8", kMegaLowFuse, 0xE5, "CKSEL=0101"},
        {"MEGA168", kMegaLowFuse, 0x62, nullptr},
        {"MEGA16", kMegaLowFuse, 0x63, nullptr},
        // A crystal range is taken by its lower end.
        {"MEGA48", kMegaLowFuse, 0xE8, "CKSEL=1000"}, // 0.4-0.9 MHz
        {"MEGA48", kMegaLowFuse, 0xE6, "CKSEL=0110"}, // full swing, 0.4-20 MHz
        {"MEGA48", kMegaLowFuse, 0xEA, nullptr},      // 0.9-3 MHz
        {"MEGA8", kMegaLowFuse, 0xEA, "CKSEL=1010"},  // 0.4-0.9 MHz
        // The further rows by the same rule, with their own bit positions.
        {"ATtiny13A", kMegaLowFuse, 0x7B, "CKSEL=11"},        // 128 kHz
        {"ATtiny13A", kMegaLowFuse, 0x68, "CKSEL=00"},        // external clock
        {"ATtiny13A", kMegaLowFuse, 0x69, nullptr},           // 4.8 MHz / 8
        {"ATtiny13A", kMegaHighFuse, 0xF9, nullptr}, // the clock is the low byte's alone
        {"ATtiny85", kMegaLowFuse, 0x64, "CKDIV8+CKSEL=0100"}, // 128 kHz / 8
        {"ATtiny85", kMegaLowFuse, 0x61, nullptr},            // PLL 16 MHz / 8
        {"ATtiny2313A", kMegaHighFuse, 0xFE, "RSTDISBL"},     // bit 0
        {"ATmega328P", kMegaLowFuse, 0xE1, "CKSEL=0001"},     // reserved
    };
    for (const auto& c : cases) {
        const McuInfo* model = FindMcuByName(c.mcu);
        ASSERT_NE(model, nullptr) << c.mcu;
        const FuseRisk risk = RiskyFuseSetting(*model, c.byte, c.value);
        EXPECT_EQ(risk.setting, c.risk ? std::string(c.risk) : "")
            << c.mcu << " " << static_cast<int>(c.byte) << " " << static_cast<int>(c.value);
        EXPECT_EQ(risk.effect.empty(), c.risk == nullptr);
    }
}

TEST(CliHelp, McuLinesNameEveryModelWithinEightyColumns) {
    const std::string help = CliHelpText(CliLanguage::English);
    std::istringstream lines(help);
    std::string line, mcuLines;
    bool inMcu = false;
    while (std::getline(lines, line)) {
        if (line.rfind("  -m, --mcu", 0) == 0)
            inMcu = true;
        else if (line.rfind("  -", 0) == 0)
            inMcu = false;
        if (!inMcu) continue;
        EXPECT_LE(line.size(), 80u) << line;
        // Continuation lines are indented: the phrases read across the wrap.
        mcuLines += line.substr(std::min(line.find_first_not_of(' '), line.size())) + " ";
    }
    std::istringstream words(mcuLines);
    std::set<std::string> named;
    for (std::string word; words >> word;)
        named.insert(word.back() == ';' ? word.substr(0, word.size() - 1) : word);
    // MORVANE's list, the further rows and the A versions, each taken by -m.
    std::vector<std::string> names;
    for (int32_t index = kMcuAuto + 1; index < kMcuCount; ++index)
        names.push_back(kMcuList[index].name);
    for (int32_t k = 0; k < kMcuMoreCount; ++k)
        names.push_back(kMcuMore[k].name);
    for (int32_t k = 0; k < kMcuAliasCount; ++k)
        names.push_back(kMcuAliases[k].name);
    for (const std::string& name : names) {
        EXPECT_EQ(named.count(name), 1u) << name;
        CliArgs args;
        std::string error;
        EXPECT_TRUE(Parse({"-m", name.c_str(), "identify"}, &args, &error)) << name << error;
    }
    EXPECT_NE(mcuLines.find("default: detect any of these ATmega and ATtiny models"),
              std::string::npos)
        << mcuLines;
}

// The string literals of a source file, comment lines left out.
std::set<std::string> Literals(const std::string& path) {
    std::ifstream file(path);
    EXPECT_TRUE(file.is_open()) << path;
    std::set<std::string> found;
    const std::regex literal(R"re("((?:[^"\\]|\\.)*)")re");
    for (std::string line; std::getline(file, line);) {
        if (std::regex_search(line, std::regex(R"(^\s*(//|#include))"))) continue;
        for (std::sregex_iterator m(line.begin(), line.end(), literal), end; m != end; ++m)
            found.insert((*m)[1]);
    }
    return found;
}

// A text that MORVANE holds is taken by its name, never copied (a copy would
// drift from MORVANE's when that one changes).
TEST(CliTexts, NoneCopiesMorvanesTexts) {
    const std::set<std::string> morvane = Literals(KIT_SOURCE_DIR "/front/texts.h");
    ASSERT_GT(morvane.size(), 40u);
    const std::set<std::string> cli = Literals(KIT_SOURCE_DIR "/cli/cli_texts.h");
    ASSERT_GT(cli.size(), 10u);
    for (const std::string& text : cli)
        EXPECT_EQ(morvane.count(text), 0u) << text;
}

} // namespace
