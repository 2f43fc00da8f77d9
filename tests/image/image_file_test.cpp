// The console programmer's readers: Intel HEX with either line end, S-record
// and AVR ELF, each against its oracle (the strict reader, objcopy, srec_cat,
// a linked avr-gcc program), and each refusal with its line and reason.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hex_text.h"
#include "image_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Of(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string WithoutCr(const std::string& text) {
    std::string lf;
    for (char c : text)
        if (c != '\r') lf += c;
    return lf;
}

using Reader = bool (*)(const uint8_t*, uint32_t, uint8_t*, uint32_t*, ImageFault*);

// Runs the reader on a copy of exactly the text's size (the sanitizers see a
// read beyond it).
struct Read {
    bool ok;
    Bytes image;
    uint32_t end;
    ImageFault fault;
};
Read ReadText(Reader reader, const std::string& text) {
    Read r{false, Bytes(kImageBytes), 0, {}};
    const Bytes copy = Of(text);
    r.ok =
        reader(copy.data(), static_cast<uint32_t>(copy.size()), r.image.data(), &r.end, &r.fault);
    return r;
}

TEST(ImageFormat, RecognisedFromTheContent) {
    struct Case {
        const char* name;
        std::string bytes;
        ImageFormat format;
    } cases[] = {
        {"ELF",
         std::string("\x7F"
                     "ELF\x01\x01",
                     6),
         kFormatElf},
        {"Intel HEX", ":100000000C9434000C94", kFormatIhex},
        {"lower-case HEX", ":0a0000", kFormatIhex},
        {"byte-order mark and blank lines", "\xEF\xBB\xBF\r\n\n:00000001FF", kFormatIhex},
        {"S-record header", "S00F000068656C6C6F", kFormatSrec},
        {"S-record data", "S1130000", kFormatSrec},
        {"AVR code", std::string("\x0C\x94\x34\x00\x0C\x94", 6), kFormatRaw},
        {"8051 code", std::string("\x02\x00\x30\xFF", 4), kFormatRaw},
        {"a colon and no digits", ":x1", kFormatRaw},
        {"S and a letter", "SPI", kFormatRaw},
        {"a line of text", "hello", kFormatRaw},
        {"too short", ":1", kFormatRaw},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DetectImageFormat(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                    static_cast<uint32_t>(c.bytes.size())),
                  c.format);
    }
}

// Every layout the strict reader takes (objcopy agrees with it there) gives
// the same image and length, with CR LF and with LF line ends.
TEST(IntelHexEitherLineEnd, SameImageAsTheStrictReader) {
    const LayoutProfile profiles[] = {
        {"ShortRecordsScattered", 300, 1, 16, 10, 20, 0},
        {"AllCountsMixedBases", 400, 0, 255, 30, 60, 30},
        {"EveryRecordRebased", 150, 0, 64, 40, 100, 100},
    };
    for (const LayoutProfile& profile : profiles)
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(std::string(profile.name) + " seed " + std::to_string(seed));
            const std::string text = RandomLayoutText(profile, seed);
            Bytes strict;
            uint32_t strictEnd = 0;
            ASSERT_EQ(ConvertText(text, strict, strictEnd), 1);
            for (const std::string& form : {text, WithoutCr(text)}) {
                const Read r = ReadText(ReadIntelHex, form);
                ASSERT_TRUE(r.ok) << r.fault.line << ": " << r.fault.reason;
                EXPECT_EQ(r.end, strictEnd);
                EXPECT_TRUE(r.image == strict);
            }
        }
}

struct TextCase {
    const char* name;
    std::string text;
    uint32_t line;      // 0: accepted
    const char* reason; // a part of the reason
};

void ExpectRefusals(Reader reader, const std::vector<TextCase>& cases) {
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = ReadText(reader, c.text);
        if (c.line == 0) {
            EXPECT_TRUE(r.ok) << r.fault.line << ": " << r.fault.reason;
            continue;
        }
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.fault.line, c.line) << r.fault.reason;
        EXPECT_NE(std::string(r.fault.reason).find(c.reason), std::string::npos) << r.fault.reason;
    }
}

TEST(IntelHexEitherLineEnd, RefusalsNameTheLineAndTheReason) {
    const std::string data = ":0300000002003AC1\n";
    ExpectRefusals(
        ReadIntelHex,
        {
            {"LF, no line end at the end", data + ":00000001FF", 0, ""},
            {"blank lines, a byte-order mark, text after the end",
             "\xEF\xBB\xBF\n" + data + "\r\n:00000001FF\ngarbage", 0, ""},
            {"start address records",
             data + ":0400000300001234B3\n:0400000500001234B1\n:00000001FF\n", 0, ""},
            {"checksum", data + ":0300100002003AC2\n:00000001FF\n", 2,
             "checksum 0xC2, expected 0xB1"},
            {"bad character", data + ":03001000G2003AB1\n:00000001FF\n", 2,
             "bad character 'G' in column 10"},
            {"a space before the colon", data + " :00000001FF\n", 2, "bad character"},
            {"odd digits", data + ":0300100002003AB\n:00000001FF\n", 2, "odd number"},
            {"byte count", data + ":0400100002003AB1\n:00000001FF\n", 2, "byte count 4"},
            {"record type", data + ":00000006FA\n", 2, "record type 06"},
            {"base record size", ":0100000400FB\n:00000001FF\n", 1, "not 2"},
            {"beyond 1 MiB", ":020000040010EA\n" + data + ":00000001FF\n", 2, "0x100000"},
            {"last byte at 0xFFFFF", ":02000004000FEB\n:01FFFF00AA57\n:00000001FF\n", 0, ""},
            {"no end record", data + data, 3, "without an end record"},
            {"CR without LF", ":0300000002003AC1\r:00000001FF\n", 1, "CR without LF"},
            {"empty", "", 1, "without an end record"},
        });
}

TEST(Srec, RefusalsNameTheLineAndTheReason) {
    const std::string header = "S00600004844521B\n"; // "HDR"
    ExpectRefusals(ReadSrec,
                   {
                       {"S1 and S9", header + "S1060000010203F3\nS9030000FC\n", 0, ""},
                       {"S5 count", header + "S1060000010203F3\nS5030001FB\nS9030000FC\n", 0, ""},
                       {"S5 count wrong", header + "S1060000010203F3\nS5030002FA\nS9030000FC\n", 3,
                        "record count 2, but 1"},
                       {"checksum", header + "S1060000010203F4\nS9030000FC\n", 2,
                        "checksum 0xF4, expected 0xF3"},
                       {"S4", "S4030000FC\nS9030000FC\n", 1, "record type S4"},
                       {"type letter", "SX030000FC\n", 1, "bad character 'X'"},
                       {"byte count", "S1070000010203F3\nS9030000FC\n", 1, "byte count 7"},
                       {"S3 beyond 1 MiB", "S30800100000AABBCCB6\nS70500000000FA\n", 1, "0x100000"},
                       // srec_cat writes no end record when it knows no start address.
                       {"no end record", header + "S1060000010203F3\n", 0, ""},
                       {"too short for its address", "S2030000FC\nS804000000FB\n", 1, "too short"},
                   });
    const Read r = ReadText(ReadSrec, "S207010000010203F1\r\nS804000000FB\r\n");
    ASSERT_TRUE(r.ok) << r.fault.reason;
    EXPECT_EQ(r.end, 0x10003u);
    EXPECT_EQ(r.image[0x10000], 0x01);
    EXPECT_EQ(r.image[0x10002], 0x03);
    EXPECT_EQ(r.image[0xFFFF], 0xFF);
}

// objcopy and srec_cat write S-records of an image; our reader gives it back.
TEST(Srec, ReadsWhatObjcopyAndSrecCatWrite) {
    Bytes image(70000);
    uint32_t x = 7;
    for (uint8_t& b : image)
        b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
    std::fill(image.begin() + 20000, image.begin() + 20100, 0xFF);
    const std::string stem = testing::TempDir() + "srec_oracle_" + std::to_string(getpid());
    std::ofstream(stem + ".bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    const std::string bin = "'" + stem + ".bin'";
    const std::vector<std::string> commands = {
        std::string(KIT_OBJCOPY) + " -I binary -O srec " + bin + " '" + stem + ".s1'",
        std::string(KIT_OBJCOPY) + " -I binary -O srec --srec-forceS3 " + bin + " '" + stem +
            ".s3'",
        "srec_cat " + bin + " -binary -o '" + stem + ".s2' -motorola",
    };
    for (size_t k = 0; k < commands.size(); ++k) {
        SCOPED_TRACE(commands[k]);
        if (k == 2 && std::system("command -v srec_cat >/dev/null 2>&1") != 0) {
            ADD_FAILURE() << "srec_cat is missing (package srecord, tools/bootstrap)";
            continue;
        }
        ASSERT_EQ(std::system(commands[k].c_str()), 0);
        const std::string path = stem + (k == 0 ? ".s1" : k == 1 ? ".s3" : ".s2");
        const Read r = ReadText(ReadSrec, ReadFile(path));
        std::remove(path.c_str());
        ASSERT_TRUE(r.ok) << r.fault.line << ": " << r.fault.reason;
        EXPECT_EQ(r.end, image.size());
        EXPECT_TRUE(std::equal(image.begin(), image.end(), r.image.begin()));
        EXPECT_EQ(r.image[image.size()], 0xFF);
    }
    std::remove((stem + ".bin").c_str());
}

// ---- ELF ----

void Put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k)
        b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

struct Piece {
    uint32_t address;
    Bytes bytes;
};

// A small AVR executable holding the pieces, described by program headers
// (PT_LOAD at their load address) or, with sections, by allocated PROGBITS
// section headers only.
Bytes BuildElf(const std::vector<Piece>& pieces, bool sections) {
    const size_t headerCount = pieces.size() + (sections ? 1 : 0);
    const size_t tableBytes = headerCount * (sections ? 40 : 32);
    Bytes elf(52 + tableBytes, 0);
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::copy(std::begin(ident), std::end(ident), elf.begin());
    Put16(elf, 16, 2);  // ET_EXEC
    Put16(elf, 18, 83); // EM_AVR
    Put32(elf, 20, 1);
    Put16(elf, 40, 52);
    if (sections) {
        Put32(elf, 32, 52);
        Put16(elf, 46, 40);
        Put16(elf, 48, static_cast<uint16_t>(headerCount));
    } else {
        Put32(elf, 28, 52);
        Put16(elf, 42, 32);
        Put16(elf, 44, static_cast<uint16_t>(headerCount));
    }
    for (size_t k = 0; k < pieces.size(); ++k) {
        const uint32_t offset = static_cast<uint32_t>(elf.size());
        elf.insert(elf.end(), pieces[k].bytes.begin(), pieces[k].bytes.end());
        const uint32_t size = static_cast<uint32_t>(pieces[k].bytes.size());
        if (sections) {
            const size_t h = 52 + (k + 1) * 40; // section 0 is the null section
            Put32(elf, h + 4, 1);               // SHT_PROGBITS
            Put32(elf, h + 8, 3);               // SHF_WRITE | SHF_ALLOC
            Put32(elf, h + 12, pieces[k].address);
            Put32(elf, h + 16, offset);
            Put32(elf, h + 20, size);
        } else {
            const size_t h = 52 + k * 32;
            Put32(elf, h, 1); // PT_LOAD
            Put32(elf, h + 4, offset);
            Put32(elf, h + 8, pieces[k].address);
            Put32(elf, h + 12, pieces[k].address);
            Put32(elf, h + 16, size);
            Put32(elf, h + 20, size);
        }
    }
    return elf;
}

struct ElfRead {
    bool ok;
    Bytes image;
    uint32_t end;
    ImageFault fault;
};
ElfRead RunElf(const Bytes& elf, ElfMemory memory) {
    ElfRead r{false, Bytes(kImageBytes), 0, {}};
    r.ok = ReadElfMemory(elf.data(), static_cast<uint32_t>(elf.size()), memory, r.image.data(),
                         &r.end, &r.fault);
    return r;
}

TEST(Elf, MemoriesByAvrGccsMap) {
    const std::vector<Piece> pieces = {
        {0x0000, {0x0C, 0x94, 0x34, 0x00}},
        {0x0100, {0x11, 0x22}},         // .data at its load address
        {0x810000, {1, 2, 3, 4}},       // .eeprom
        {0x820000, {0xE2, 0xDF, 0xF9}}, // .fuse: low, high, ext
        {0x830000, {0xFC}},             // .lock
        {0x840000, {0x1E, 0x93, 0x0A}}, // .signature, passed over
    };
    for (bool sections : {false, true}) {
        SCOPED_TRACE(sections ? "section headers" : "program headers");
        const Bytes elf = BuildElf(pieces, sections);
        ElfRead flash = RunElf(elf, kElfFlash);
        ASSERT_TRUE(flash.ok) << flash.fault.reason;
        EXPECT_EQ(flash.end, 0x102u);
        EXPECT_EQ(flash.image[1], 0x94);
        EXPECT_EQ(flash.image[4], 0xFF);
        EXPECT_EQ(flash.image[0x101], 0x22);
        ElfRead eeprom = RunElf(elf, kElfEeprom);
        ASSERT_TRUE(eeprom.ok) << eeprom.fault.reason;
        EXPECT_EQ(eeprom.end, 4u);
        EXPECT_EQ(eeprom.image[3], 4);
        ElfConfig config;
        ImageFault fault;
        ASSERT_TRUE(ReadElfConfig(elf.data(), static_cast<uint32_t>(elf.size()), &config, &fault));
        EXPECT_EQ(config.fuseCount, 3);
        EXPECT_EQ(config.fuses[0], 0xE2);
        EXPECT_EQ(config.fuses[2], 0xF9);
        EXPECT_TRUE(config.hasLock);
        EXPECT_EQ(config.lock, 0xFC);
    }
}

TEST(Elf, RefusalsWithTheirReason) {
    const Bytes good = BuildElf({{0, {1, 2}}}, false);
    auto with = [&](size_t at, uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    struct Case {
        const char* name;
        Bytes elf;
        ElfMemory memory;
        const char* reason;
    } cases[] = {
        {"cut short", Bytes(good.begin(), good.begin() + 40), kElfFlash, "cut short"},
        {"64-bit", with(4, 2), kElfFlash, "32-bit"},
        {"big-endian", with(5, 2), kElfFlash, "little-endian"},
        {"8051", with(18, 165), kElfFlash, "machine 165"},
        {"object file", with(16, 1), kElfFlash, "type 1"},
        {"program headers outside", with(29, 0x10), kElfFlash, "program headers beyond"},
        {"content outside", Bytes(good.begin(), good.end() - 1), kElfFlash, "beyond the end"},
        {"no EEPROM", good, kElfEeprom, "no EEPROM contents"},
        {"RAM address without a load address", BuildElf({{0x800100, {1}}}, true), kElfFlash,
         "0x800100"},
        {"across the EEPROM's start", BuildElf({{0x80FFFF, {1, 2}}}, false), kElfFlash, "crosses"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ElfRead r = RunElf(c.elf, c.memory);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.fault.line, 0u);
        EXPECT_NE(std::string(r.fault.reason).find(c.reason), std::string::npos) << r.fault.reason;
    }
    ElfConfig config;
    ImageFault fault;
    EXPECT_FALSE(ReadElfConfig(good.data(), static_cast<uint32_t>(good.size()), &config, &fault));
    EXPECT_NE(std::string(fault.reason).find("no fuse or lock"), std::string::npos);
    const Bytes stray = BuildElf({{0x820001, {0x12}}}, false);
    EXPECT_FALSE(ReadElfConfig(stray.data(), static_cast<uint32_t>(stray.size()), &config, &fault))
        << "a fuse byte without the ones before it";
}

// A program that avr-gcc linked (tests/support/avr_program.c): the flash as
// avr-objcopy extracts it (.text and .data at its load address), the EEPROM
// as the usual .eep command extracts it, and the fuse and lock bytes.
TEST(Elf, ReadsAnAvrGccProgramAsAvrObjcopyDoes) {
    if (std::string(KIT_AVR_ELF).empty())
        GTEST_SKIP() << "avr-gcc was not found when this tree was configured (package gcc-avr, "
                        "tools/bootstrap): no linked AVR program to read";
    const Bytes elf = Of(ReadFile(KIT_AVR_ELF));
    ASSERT_GT(elf.size(), 52u);
    const std::string stem = testing::TempDir() + "elf_oracle_" + std::to_string(getpid());
    const std::string objcopy = KIT_AVR_OBJCOPY;
    const std::string flashCommand = objcopy +
                                     " -O binary -R .eeprom -R .fuse -R .lock -R .signature '" +
                                     KIT_AVR_ELF + "' '" + stem + ".flash'";
    const std::string eepromCommand = objcopy +
                                      " -O binary -j .eeprom --change-section-lma .eeprom=0 '" +
                                      KIT_AVR_ELF + "' '" + stem + ".eeprom'";
    ASSERT_EQ(std::system(flashCommand.c_str()), 0);
    ASSERT_EQ(std::system(eepromCommand.c_str()), 0);
    const std::string flashOracle = ReadFile(stem + ".flash");
    const std::string eepromOracle = ReadFile(stem + ".eeprom");
    std::remove((stem + ".flash").c_str());
    std::remove((stem + ".eeprom").c_str());

    const ElfRead flash = RunElf(elf, kElfFlash);
    ASSERT_TRUE(flash.ok) << flash.fault.reason;
    EXPECT_EQ(flash.end, flashOracle.size());
    EXPECT_TRUE(Of(flashOracle) == Bytes(flash.image.begin(), flash.image.begin() + flash.end));
    const ElfRead eeprom = RunElf(elf, kElfEeprom);
    ASSERT_TRUE(eeprom.ok) << eeprom.fault.reason;
    EXPECT_EQ(std::string(eeprom.image.begin(), eeprom.image.begin() + eeprom.end), eepromOracle);

    ElfConfig config;
    ImageFault fault;
    ASSERT_TRUE(ReadElfConfig(elf.data(), static_cast<uint32_t>(elf.size()), &config, &fault))
        << fault.reason;
    ASSERT_EQ(config.fuseCount, 3); // the values of avr_program.c
    EXPECT_EQ(config.fuses[0], 0xE2);
    EXPECT_EQ(config.fuses[1], 0xDD);
    EXPECT_EQ(config.fuses[2], 0xF9);
    EXPECT_TRUE(config.hasLock);
    EXPECT_EQ(config.lock, 0xEF);
}

} // namespace

namespace {

std::string HexByte(uint32_t value) {
    static const char kDigits[] = "0123456789ABCDEF";
    return {kDigits[(value >> 4) & 0x0F], kDigits[value & 0x0F]};
}

// A file read through the readers' buffer: pieces of a few bytes at a time,
// as a pipe or a slow disk gives them.
class PiecesSource : public ByteSource {
  public:
    PiecesSource(const Bytes& bytes, uint32_t piece) : bytes_(bytes), piece_(piece) {}
    uint64_t Size() const override { return bytes_.size(); }
    int32_t Read(uint8_t* to, uint32_t max) override {
        const uint32_t n =
            static_cast<uint32_t>(std::min<uint64_t>({max, piece_ + at_ % 3, bytes_.size() - at_}));
        std::copy(bytes_.begin() + at_, bytes_.begin() + at_ + n, to);
        at_ += n;
        return static_cast<int32_t>(n);
    }
    bool Rewind() override {
        at_ = 0;
        return true;
    }
    bool ReadAt(uint64_t offset, uint8_t* to, uint32_t n) override {
        if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
        std::copy(bytes_.begin() + offset, bytes_.begin() + offset + n, to);
        return true;
    }

  private:
    const Bytes& bytes_;
    uint32_t piece_;
    uint64_t at_ = 0;
};

using SourceReader = bool (*)(ByteSource&, uint8_t*, uint32_t*, ImageFault*);

// Texts of several times the buffer, read in pieces: the same image as from
// memory, and a refusal on the last line with its line and column, whatever
// the pieces' size. The image is erased only up to the effective length.
TEST(StreamedText, PiecesGiveTheImageAndTheFaultOfTheWholeText) {
    Bytes image(kImageBytes);
    for (size_t k = 0; k < image.size(); ++k)
        image[k] = static_cast<uint8_t>(k * 7 + k / 251);
    std::string hex, srec;
    // One-byte records: about 15 bytes of text for each byte of image.
    for (uint32_t a = 0; a < 0x30000; ++a) {
        if (a % 0x10000 == 0)
            hex += ":02000004" + HexByte(a >> 24) + HexByte(a >> 16) +
                   HexByte(static_cast<uint8_t>(-(6 + (a >> 24) + (a >> 16)))) + "\r\n";
        const uint8_t sum = static_cast<uint8_t>(1 + (a >> 8) + a + image[a]);
        hex += ":01" + HexByte(a >> 8) + HexByte(a) + "00" + HexByte(image[a]) +
               HexByte(static_cast<uint8_t>(-sum)) + (a % 5 == 0 ? "\n" : "\r\n");
        const uint8_t ssum = static_cast<uint8_t>(5 + (a >> 16) + (a >> 8) + a + image[a]);
        srec += "S205" + HexByte(a >> 16) + HexByte(a >> 8) + HexByte(a) + HexByte(image[a]) +
                HexByte(static_cast<uint8_t>(~ssum)) + "\n";
    }
    struct Case {
        const char* name;
        SourceReader reader;
        std::string good, bad; // bad: good with a faulty last line
        const char* reason;
    } cases[] = {
        {"Intel HEX", ReadIntelHex, hex + ":00000001FF\r\n", hex + ":0000000xFF\r\n",
         "bad character 'x' in column 9"},
        {"S-record", ReadSrec, srec + "S804000000FB\n", srec + "S80400000\n",
         "odd number of hexadecimal digits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.good.size(), 3 * kStreamBuffer);
        const Bytes good = Of(c.good), bad = Of(c.bad);
        const uint32_t lines = static_cast<uint32_t>(std::count(bad.begin(), bad.end(), '\n'));
        for (uint32_t piece : {1u, 7u, 4096u, kStreamBuffer}) {
            SCOPED_TRACE(piece);
            Bytes read(kImageBytes, 0x5A);
            uint32_t end = 0;
            ImageFault fault;
            PiecesSource goodSource(good, piece);
            ASSERT_TRUE(c.reader(goodSource, read.data(), &end, &fault)) << fault.reason;
            ASSERT_EQ(end, 0x30000u);
            EXPECT_TRUE(std::equal(read.begin(), read.begin() + end, image.begin()));
            EXPECT_EQ(read[end], 0x5A) << "erased beyond the effective length";
            PiecesSource badSource(bad, piece);
            EXPECT_FALSE(c.reader(badSource, read.data(), &end, &fault));
            EXPECT_EQ(fault.line, lines);
            EXPECT_STREQ(fault.reason, c.reason);
        }
    }
}

// The MCU that avr-gcc names in the ELF's note, and none where the note is
// gone or cut short.
// UPDI parts: the fuse bytes by offset, the lock, the user row, as avr-gcc
// links them (tests/support/avr_updi_program.c, for avrxmega3 and avrxmega4).
TEST(ElfUpdi, ReadsTheSectionsOfAvrGccPrograms) {
    if (std::string(KIT_AVR_UPDI_ELF).empty())
        GTEST_SKIP() << "avr-gcc was not found when this tree was configured (package gcc-avr, "
                        "tools/bootstrap): no linked UPDI program to read";
    struct Want {
        const char* path;
        Bytes fuses, lock;
    };
    const Want wants[] = {
        {KIT_AVR_UPDI_ELF, {0x03, 0x00, 0x02, 0xFF, 0x00, 0xF6, 0x07, 0x00, 0x00}, {0xC5}},
        {KIT_AVR_DX_ELF, {0x00, 0x00, 0x00, 0xFF, 0xFF, 0xC0, 0x08, 0x00, 0x00}, {0x5C, 0xC5, 0xC5, 0x5C}},
    };
    for (const Want& want : wants) {
        SCOPED_TRACE(want.path);
        const Bytes elf = Of(ReadFile(want.path));
        ElfUpdiConfig config;
        ImageFault fault;
        ASSERT_TRUE(ReadElfUpdiConfig(elf.data(), static_cast<uint32_t>(elf.size()), &config, &fault))
            << fault.reason;
        EXPECT_EQ(config.fuseMask, 0x01FF);
        EXPECT_EQ(Bytes(config.fuses, config.fuses + 9), want.fuses);
        EXPECT_EQ(Bytes(config.lock, config.lock + config.lockCount), want.lock);
        EXPECT_EQ(Bytes(config.userRow, config.userRow + config.userRowBytes),
                  (Bytes{'U', 'S', 'E', 'R', 0x12, 0x34}));
        // The flash and EEPROM readers pass the new sections over.
        const ElfRead eeprom = RunElf(elf, kElfEeprom);
        ASSERT_TRUE(eeprom.ok) << eeprom.fault.reason;
        EXPECT_EQ(Bytes(eeprom.image.begin(), eeprom.image.begin() + eeprom.end), (Bytes{7, 8, 9}));
        EXPECT_TRUE(RunElf(elf, kElfFlash).ok);
    }
}

TEST(ElfUpdi, PiecesByOffsetAndRefusals) {
    auto read = [](const std::vector<Piece>& pieces, ElfUpdiConfig* config, ImageFault* fault) {
        const Bytes elf = BuildElf(pieces, false);
        return ReadElfUpdiConfig(elf.data(), static_cast<uint32_t>(elf.size()), config, fault);
    };
    ElfUpdiConfig config;
    ImageFault fault;
    // SYSCFG0 and BOOTEND alone, the user row in two pieces with a gap, the signature passed over.
    ASSERT_TRUE(read({{0x820005, {0xF6}}, {0x820008, {0x02}}, {0x850000, {1, 2}},
                      {0x850004, {5}}, {0x840000, {0x1E, 0x94, 0x22}}},
                     &config, &fault))
        << fault.reason;
    EXPECT_EQ(config.fuseMask, (1u << 5) | (1u << 8));
    EXPECT_EQ(config.fuses[5], 0xF6);
    EXPECT_EQ(config.fuses[8], 0x02);
    EXPECT_EQ(config.lockCount, 0);
    EXPECT_EQ(Bytes(config.userRow, config.userRow + config.userRowBytes), (Bytes{1, 2, 0xFF, 0xFF, 5}));

    const struct {
        std::vector<Piece> pieces;
        const char* why;
    } refused[] = {
        {{{0x82000F, {1, 2}}}, "a fuse byte past offset 15"},
        {{{0x830000, {1, 2, 3, 4, 5}}}, "five lock bytes"},
        {{{0x830001, {0x00}}}, "a lock byte without the one before it"},
        {{{0x850000, Bytes(513, 0)}}, "a user row past 512 bytes"},
        {{{0x820000, {1, 2}}, {0x820001, {3}}}, "a fuse byte given twice"},
        {{{0x82FFFF, {1, 2}}}, "a piece across .fuse and .lock"},
        {{{0x810000, {1}}, {0x840000, {0x1E}}}, "nothing but EEPROM and the signature"},
    };
    for (const auto& r : refused)
        EXPECT_FALSE(read(r.pieces, &config, &fault)) << r.why;
}

TEST(Elf, TheMcuItWasBuiltFor) {
    if (std::string(KIT_AVR_ELF).empty()) GTEST_SKIP() << "avr-gcc was not found";
    const Bytes elf = Of(ReadFile(KIT_AVR_ELF));
    char name[32] = {};
    MemorySource source(elf.data(), elf.size());
    ASSERT_TRUE(ReadElfMcuName(source, name, sizeof(name)));
    EXPECT_STREQ(name, "atmega88");
    char tooSmall[8];
    EXPECT_FALSE(ReadElfMcuName(source, tooSmall, sizeof(tooSmall)));

    Bytes renamed = elf; // the section under another name: not the note
    const std::string section = ".note.gnu.avr.deviceinfo";
    auto at = std::search(renamed.begin(), renamed.end(), section.begin(), section.end());
    ASSERT_NE(at, renamed.end());
    *(at + 1) = 'N';
    MemorySource other(renamed.data(), renamed.size());
    EXPECT_FALSE(ReadElfMcuName(other, name, sizeof(name)));
    Bytes cut(elf.begin(), elf.begin() + elf.size() / 2); // section headers gone
    MemorySource half(cut.data(), cut.size());
    EXPECT_FALSE(ReadElfMcuName(half, name, sizeof(name)));
}

} // namespace
