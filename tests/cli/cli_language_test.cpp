// One language per run: the locale's or --lang's, in every console line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "cli_language.h"
#include "cli_on_sim.h"
#include "hex_text.h"

namespace {

// A HEX file of bytes from address 0.
std::string HexOf(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (size_t at = 0; at < bytes.size(); at += 16)
        text += DataRecord(static_cast<uint16_t>(at),
                           std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + std::min(at + 16, bytes.size())));
    return text + EndRecord();
}

bool HasHan(const std::string& text) {
    for (size_t k = 0; k + 2 < text.size(); ++k) {
        const unsigned char c = static_cast<unsigned char>(text[k]);
        if (c >= 0xE4 && c <= 0xE9) return true; // U+4E00..U+9FFF in UTF-8
    }
    return false;
}

// Three English words in a row outside options, file names and hex digits.
bool HasEnglishSentence(const std::string& text) {
    static const std::regex kWords("(^|[^-./@A-Za-z0-9_])[a-z]{2,} [a-z]{2,} [a-z]{2,}");
    return std::regex_search(text, kWords);
}

TEST(CliLanguage, TheLocaleChoosesAndCAndPosixAreEnglish) {
    struct Case {
        const char *all, *messages, *lang;
        CliLanguage expected;
    } const kCases[] = {
        {nullptr, nullptr, nullptr, CliLanguage::English},
        {"", "", "zh_CN.UTF-8", CliLanguage::Chinese},
        {"C", "", "zh_CN.UTF-8", CliLanguage::English},
        {"", "zh_TW.UTF-8", "en_US.UTF-8", CliLanguage::Chinese},
        {"POSIX", nullptr, nullptr, CliLanguage::English},
        {"zh", nullptr, nullptr, CliLanguage::Chinese},
        {"de_DE.UTF-8", "zh_CN", nullptr, CliLanguage::English},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(LanguageOfLocale(c.all, c.messages, c.lang), c.expected)
            << (c.all ? c.all : "null") << " " << (c.messages ? c.messages : "null") << " "
            << (c.lang ? c.lang : "null");
}

// Every pair: both halves, Chinese in the Chinese one only, the same
// conversions in both (or by position), so that no run formats a wrong argument.
TEST(CliLanguage, EveryPairHasBothHalvesWithTheSameArguments) {
    const auto conversions = [](const char* format) {
        std::string letters;
        for (const char* p = format; *p != '\0'; ++p) {
            if (*p != '%') continue;
            ++p;
            if (*p == '%') continue;
            while (*p != '\0' && std::strchr("0123456789.-+# $lhz", *p) != nullptr)
                ++p;
            letters += *p;
        }
        std::sort(letters.begin(), letters.end());
        return letters;
    };
    for (int k = 0; k < kCliTextPairCount; ++k) {
        const CliTextPair& pair = kCliTextPairs[k];
        SCOPED_TRACE(pair.english);
        EXPECT_FALSE(HasHan(pair.english));
        EXPECT_EQ(conversions(pair.chinese), conversions(pair.english));
    }
}

// Every text of the console's own header and every reason of the command
// line's parser has its pair.
TEST(CliLanguage, EveryLiteralOfTheTextsAndTheParserHasItsPair) {
    const auto read = [](const std::string& name) {
        FILE* file = std::fopen((std::string(KIT_SOURCE_DIR) + "/" + name).c_str(), "rb");
        EXPECT_NE(file, nullptr) << name;
        return file == nullptr ? std::string() : Slurp(file);
    };
    // A C++ string literal's characters: escapes (\" \\ \n) as the bytes they stand for.
    const std::string literal = "\"((?:[^\"\\\\]|\\\\.)*)\"";
    const auto unescaped = [](const std::string& text) {
        std::string out;
        for (size_t k = 0; k < text.size(); ++k) {
            if (text[k] != '\\' || k + 1 == text.size()) {
                out += text[k];
                continue;
            }
            const char next = text[++k];
            out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
        }
        return out;
    };
    std::vector<std::string> chinese, english;
    for (int k = 0; k < kCliTextPairCount; ++k) {
        chinese.push_back(kCliTextPairs[k].chinese);
        english.push_back(kCliTextPairs[k].english);
    }
    const std::string texts = read("cli/cli_texts.h");
    const std::regex constant("inline constexpr char (\\w+)\\[\\] =\\s*((" + literal + "\\s*)+);");
    int seen = 0;
    for (std::sregex_iterator it(texts.begin(), texts.end(), constant), end; it != end; ++it) {
        std::string value;
        const std::string pieces = (*it)[2];
        const std::regex piece(literal);
        for (std::sregex_iterator p(pieces.begin(), pieces.end(), piece); p != end; ++p)
            value += unescaped((*p)[1]);
        ++seen;
        EXPECT_NE(std::find(chinese.begin(), chinese.end(), value), chinese.end())
            << (*it)[1] << " has no English half";
    }
    EXPECT_GT(seen, 30);
    // A reason's literal pieces are each within an English half.
    const std::string parser = read("cli/cli_args.cpp");
    const std::regex reason("Fail\\(error,\\s*(?:std::string\\()?" + literal);
    seen = 0;
    for (std::sregex_iterator it(parser.begin(), parser.end(), reason), end; it != end; ++it) {
        const std::string piece = unescaped((*it)[1]);
        ++seen;
        bool found = false;
        for (const std::string& text : english)
            found = found || text.find(piece) != std::string::npos;
        EXPECT_TRUE(found) << "\"" << piece << "\" has no Chinese half";
    }
    EXPECT_GT(seen, 20);
}

class CliInBothLanguages : public CliOnSim {};

const char kMega16[] = "bridge 0 version 0x30\ntarget atmega16";

// The help, usage errors, outcomes of success and failure and detail lines,
// in both languages, by the locale and by --lang.
TEST_F(CliInBothLanguages, EveryLineInTheRunsLanguage) {
    Attach(kMega16);
    Put("a.hex", HexOf(std::vector<uint8_t>(256, 0x5A)));
    Put("b.hex", HexOf(std::vector<uint8_t>(256, 0x33)));
    Put("bad.hex", ":10000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF01\n:00000001FF\n"); // checksum 0x00
    const std::vector<std::vector<std::string>> kLines = {
        {"--help"},
        {"--device", "x", "identify"},
        {"--mcu", "NOPE", "identify"},
        {"write", "flash"},
        {"fuses", "lock"},
        {"frobnicate"},
        {"identify"},
        {"write", "flash", "@a.hex"},
        {"write", "flash", "@a.hex"},
        {"verify", "flash", "@b.hex"},
        {"write", "flash", "@bad.hex"},
        {"write", "flash", "@missing.hex"},
        {"-m", "MEGA8", "identify"},
        {"fuses"},
        {"fuses", "high=0x5F"},
        {"read", "eeprom", "@e.hex"},
        {"erase"},
    };
    for (const char* lang : {"en", "zh"}) {
        for (const bool byOption : {true, false}) {
            setenv("LC_ALL", byOption ? (lang[0] == 'e' ? "zh_CN.UTF-8" : "C") :
                             (lang[0] == 'e' ? "C.UTF-8" : "zh_CN.UTF-8"), 1);
            for (std::vector<std::string> words : kLines) {
                if (byOption) words.insert(words.begin(), {"--lang", lang});
                const CliRun run = Cli(words);
                std::string shown;
                for (const std::string& w : words)
                    shown += w + " ";
                SCOPED_TRACE(shown + (byOption ? "" : " (locale)") + "\n" + Text(run));
                const std::string all = run.out + run.err;
                EXPECT_FALSE(all.empty());
                if (lang[0] == 'e')
                    EXPECT_FALSE(HasHan(all));
                else
                    EXPECT_FALSE(HasEnglishSentence(all));
            }
        }
    }
    setenv("LC_ALL", "zh_CN.UTF-8", 1);
}

// The shared outcome texts keep MORVANE's Chinese, and --lang refuses others.
TEST_F(CliInBothLanguages, SharedOutcomesAndTheLangOption) {
    Attach(kMega16);
    Put("a.hex", HexOf(std::vector<uint8_t>(64, 0x11)));
    CliRun run = Cli({"--lang", "zh", "write", "flash", "@a.hex"});
    EXPECT_EQ(run.status, 0) << Text(run);
    EXPECT_TRUE(HasLine(run.out, "下载成功,共下载64字节")) << Text(run);
    run = Cli({"--lang", "en", "write", "flash", "@a.hex"});
    EXPECT_TRUE(HasLine(run.out, "the flash holds the file already: not written (one erase "
                                 "saved), 64 bytes compared"))
        << Text(run);
    run = Cli({"--lang=en", "verify", "flash", "@missing.hex"});
    EXPECT_EQ(run.status, 3);
    EXPECT_TRUE(HasLine(run.err, "cannot open the file")) << Text(run);
    for (const char* value : {"fr", "", "ZH"}) {
        run = Cli({"--lang", value, "identify"});
        EXPECT_EQ(run.status, 10) << value;
        EXPECT_NE(run.err.find("--lang 只接受 zh 或 en"), std::string::npos) << Text(run);
    }
}

} // namespace
