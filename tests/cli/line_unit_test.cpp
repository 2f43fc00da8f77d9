// A production line's bookkeeping: serial number bytes, the numbers of a run,
// the file hash, and the chip's record and line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli_language.h"
#include "production.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(SerialNumbers, BytesInEitherOrderAndOnlyWhatFits) {
    struct Case {
        uint32_t width;
        bool bigEndian;
        uint64_t value;
        bool fits;
        Bytes bytes;
    };
    const Case cases[] = {
        {4, false, 0x01020304, true, {0x04, 0x03, 0x02, 0x01}},
        {4, true, 0x01020304, true, {0x01, 0x02, 0x03, 0x04}},
        {2, false, 0xFFFF, true, {0xFF, 0xFF}},
        {2, false, 0x10000, false, {}},
        {1, true, 7, true, {0x07}},
        {8, true, 0x0102030405060708, true, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + (c.bigEndian ? " be " : " le ") +
                     std::to_string(c.value));
        SerialPlan plan;
        plan.width = c.width;
        plan.bigEndian = c.bigEndian;
        Bytes bytes(c.width, 0xAA);
        ASSERT_EQ(SerialBytes(plan, c.value, bytes.data()), c.fits);
        if (c.fits) {
            EXPECT_EQ(bytes, c.bytes);
        }
    }
}

TEST(SerialNumbers, EachTakenNumberIsGivenOnce) {
    SerialPlan plan;
    plan.start = 1000;
    plan.step = 5;
    SerialCounter counter(plan);
    EXPECT_EQ(counter.Take(), 1000u);
    EXPECT_EQ(counter.Take(), 1005u); // whether the chip before passed or failed
    EXPECT_EQ(counter.next(), 1010u);
}

// The plan is checked before the first chip: its bytes inside the model's
// EEPROM, its first number inside the width and not all 0xFF (an erased
// EEPROM's bytes).
TEST(SerialNumbers, APlanThatCannotNumberAChipIsRefused) {
    struct Case {
        uint32_t address, width;
        uint64_t start;
        uint32_t eepromBytes;
        const char* fault; // a part of the reason; null: usable
    };
    const Case cases[] = {
        {0x1FC, 4, 1000, 512, nullptr},
        {1020, 4, 1000, 1024, nullptr},
        {1022, 4, 1000, 1024, "ends past the 1024-byte EEPROM"},
        {0xFFFF, 4, 1000, 1024, "ends past"},
        {0, 4, 1000, 0, "no EEPROM"},
        {0, 2, 0xFFFE, 512, nullptr},
        {0, 2, 0xFFFF, 512, "all 0xFF"},
        {0, 1, 0xFF, 512, "all 0xFF"},
        {0, 2, 0x10000, 512, "does not fit 2 bytes"},
        {0, 8, ~uint64_t{0}, 512, "all 0xFF"},
        {0, 8, ~uint64_t{0} - 1, 512, nullptr},
    };
    for (const Case& c : cases) {
        SerialPlan plan;
        plan.enabled = true;
        plan.address = c.address;
        plan.width = c.width;
        plan.start = c.start;
        const std::string fault = SerialPlanFault(plan, c.eepromBytes);
        SCOPED_TRACE(std::to_string(c.address) + " " + std::to_string(c.width) + " " +
                     std::to_string(c.start) + ": " + fault);
        if (c.fault == nullptr)
            EXPECT_EQ(fault, "");
        else
            EXPECT_NE(fault.find(c.fault), std::string::npos);
    }
}

// A log's numbers, chips' and taken ones, and where the plan goes on after
// the highest: its own sequence (start + k * step), never at or below it.
TEST(SerialNumbers, ALineGoesOnAfterTheHighestNumberItsLogHolds) {
    const std::string log =
        "{\"time\":\"t\",\"bridge\":0,\"chip\":1,\"taken\":1000}\n"
        "{\"time\":\"t\",\"bridge\":0,\"chip\":1,\"model\":\"MEGA168\",\"signature\":\"1E9406\","
        "\"serial\":1000,\"result\":\"ok\",\"status\":0,\"operations\":[],\"seconds\":1.000}\n"
        "{\"time\":\"t\",\"bridge\":0,\"chip\":2,\"model\":\"MEGA16\",\"signature\":\"1E9403\","
        "\"serial\":null,\"result\":\"identify\",\"status\":2,\"operations\":[],\"seconds\":0}\n"
        "{\"time\":\"t\",\"bridge\":1,\"chip\":1,\"taken\":1013}\n"; // killed mid-chip
    uint64_t highest = 0;
    ASSERT_TRUE(HighestSerialInLog(log, &highest));
    EXPECT_EQ(highest, 1013u);
    EXPECT_FALSE(HighestSerialInLog("{\"serial\":null}\n", &highest));
    EXPECT_FALSE(HighestSerialInLog("", &highest));

    struct Case {
        uint64_t start, step, highest;
        uint32_t width;
        bool left;
        uint64_t next;
    };
    const Case cases[] = {
        {1000, 1, 1013, 4, true, 1014}, {1000, 5, 1013, 4, true, 1015},
        {1001, 2, 1013, 4, true, 1015}, {2000, 1, 1013, 4, true, 2000},
        {1000, 1, 1000, 4, true, 1001}, {0, 1, 0xFFFD, 2, true, 0xFFFE},
        {0, 1, 0xFFFE, 2, false, 0},    {0, 0x8000, 0x8000, 2, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " step " + std::to_string(c.step) + " after " +
                     std::to_string(c.highest));
        SerialPlan plan;
        plan.start = c.start;
        plan.step = c.step;
        plan.width = c.width;
        uint64_t next = 0;
        ASSERT_EQ(SerialAfter(plan, c.highest, &next), c.left);
        if (c.left) {
            EXPECT_EQ(next, c.next);
        }
    }
}

TEST(FileHash, Sha256OfKnownTexts) {
    EXPECT_EQ(Sha256Hex(nullptr, 0),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string abc = "abc";
    EXPECT_EQ(Sha256Hex(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the padding takes a second block.
    const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(Sha256Hex(reinterpret_cast<const uint8_t*>(two.data()), two.size()),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    const std::string path = ::testing::TempDir() + "line_hash.bin";
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> big(20000);
    for (size_t k = 0; k < big.size(); ++k)
        big[k] = static_cast<uint8_t>(k * 7);
    std::fwrite(big.data(), 1, big.size(), file);
    std::fclose(file);
    EXPECT_EQ(FileSha256(path), Sha256Hex(big.data(), big.size()));
    EXPECT_EQ(FileSha256(path + ".missing"), "");
    std::remove(path.c_str());
}

TEST(ChipRecords, OneJsonLineAndOneConsoleLine) {
    SetCliLanguage(CliLanguage::English); // the lines as an English system shows them
    ChipRecord r;
    r.time = "2026-01-02T03:04:05Z";
    r.bridge = 2;
    r.chip = 7;
    r.model = "MEGA168";
    r.signature[0] = 0x1E;
    r.signature[1] = 0x94;
    r.signature[2] = 0x06;
    r.serialGiven = true;
    r.serial = 1234;
    r.status = 7;
    r.seconds = 1.5;
    r.operations = {{"write flash", "fw \"v2\".hex", "ab12", 0, "unchanged"},
                    {"write eeprom", "a\\b.bin", "cd34", 7, ""}};
    const std::string json = FormatChipRecord(r);
    EXPECT_EQ(json,
              "{\"time\":\"2026-01-02T03:04:05Z\",\"bridge\":2,\"chip\":7,\"model\":\"MEGA168\","
              "\"signature\":\"1E9406\",\"serial\":1234,\"result\":\"verify\",\"status\":7,"
              "\"operations\":[{\"operation\":\"write flash\",\"file\":\"fw \\\"v2\\\".hex\","
              "\"sha256\":\"ab12\",\"result\":\"ok\",\"status\":0,\"note\":\"unchanged\"},"
              "{\"operation\":\"write eeprom\",\"file\":\"a\\\\b.bin\",\"sha256\":\"cd34\","
              "\"result\":\"verify\",\"status\":7}],\"seconds\":1.500}");
    EXPECT_EQ(json.find('\n'), std::string::npos);
    EXPECT_EQ(FormatChipLine(r), "chip 7  bridge 2  MEGA168 1E 94 06  serial 1234  FAILED write "
                                 "eeprom: verify (status 7)  1.50 s");
    r.serialGiven = false;
    r.status = 0;
    r.operations[1].status = 0;
    EXPECT_NE(FormatChipRecord(r).find("\"serial\":null"), std::string::npos);
    EXPECT_EQ(FormatChipLine(r), "chip 7  bridge 2  MEGA168 1E 94 06  serial -  ok  1.50 s");
}

} // namespace

namespace {

// A line whose identification answers from a script, one entry per attempt,
// and whose programming passes or fails as its chip number says.
struct ScriptedLine {
    std::vector<uint8_t> answers; // per identification attempt; then: stop
    size_t next = 0;
    std::vector<uint32_t> failing; // chips whose programming fails (verify)
    std::vector<uint64_t> serials; // as programming saw them
    std::vector<uint8_t> thirdByte; // of the signature, per attempt (none: 0x06)
    std::vector<bool> same;         // per sameChip question (none: the same)
    size_t asked = 0;
    double clock = 0;

    static ScriptedLine& Of(void* context) { return *static_cast<ScriptedLine*>(context); }
    static uint8_t Identify(void* context, ChipRecord* chip) {
        ScriptedLine& line = Of(context);
        chip->model = "MEGA168";
        chip->signature[0] = 0x1E;
        chip->signature[1] = 0x94;
        chip->signature[2] = line.next < line.thirdByte.size() ? line.thirdByte[line.next] : 0x06;
        return line.answers[line.next++];
    }
    static bool SameChip(void* context) {
        ScriptedLine& line = Of(context);
        const size_t k = line.asked++;
        return k >= line.same.size() || line.same[k];
    }
    static void Program(void* context, ChipRecord* chip) {
        ScriptedLine& line = Of(context);
        line.serials.push_back(chip->serialGiven ? chip->serial : 0);
        line.clock += 1.25;
        const bool fails =
            std::find(line.failing.begin(), line.failing.end(), chip->chip) != line.failing.end();
        chip->operations.push_back({"write eeprom", "", "", fails ? 7 : 0, ""});
        chip->status = fails ? 7 : 0;
    }
    static void Pause(void*, uint32_t) {}
    static bool Stop(void* context) { return Of(context).next >= Of(context).answers.size(); }
    static double Seconds(void* context) { return Of(context).clock; }

    LineHooks Hooks() {
        LineHooks hooks;
        hooks.context = this;
        hooks.identify = Identify;
        hooks.program = Program;
        hooks.sameChip = SameChip;
        hooks.pause = Pause;
        hooks.stopRequested = Stop;
        hooks.seconds = Seconds;
        return hooks;
    }
};

std::string Read(FILE* file) {
    std::string text;
    std::rewind(file);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, n);
    return text;
}

constexpr uint8_t kChip = 0, kNone = 19, kLost = 1, kWrongModel = 3;

// Chips come and go; a failed chip and one of another model do not end the
// run, and no serial number is given twice.
TEST(Line, ChipAfterChipUntilStopped) {
    SetCliLanguage(CliLanguage::English); // the lines as an English system shows them
    ScriptedLine line;
    line.answers = {kNone, kNone, kChip,       kChip, kChip, kNone,
                    kChip, kNone, kWrongModel, kNone, kChip, kNone};
    line.failing = {2};
    FILE* out = std::tmpfile();
    FILE* log = std::tmpfile();
    LineSettings settings;
    settings.serial.enabled = true;
    settings.serial.start = 1000;
    settings.serial.step = 10;
    settings.bridge = 3;
    settings.out = out;
    settings.log = log;
    const LineSummary summary = RunLine(line.Hooks(), settings);
    EXPECT_EQ(summary.passed, 2u);
    EXPECT_EQ(summary.failed, 2u);
    EXPECT_EQ(summary.status, 2) << "the last failed chip: another model";
    EXPECT_FALSE(summary.bridgeLost);
    EXPECT_EQ(line.serials, (std::vector<uint64_t>{1000, 1010, 1020}))
        << "the failed chip's number is not given again; the other model takes none";
    const std::string text = Read(out);
    EXPECT_NE(text.find("chip 1  bridge 3  MEGA168 1E 94 06  serial 1000  ok  1.25 s\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("chip 2  bridge 3  MEGA168 1E 94 06  serial 1010  FAILED write eeprom: "
                        "verify (status 7)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("chip 3  bridge 3  MEGA168 1E 94 06  serial -  FAILED (status 2)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("bridge 3: 4 chips, 2 passed, 2 failed\n"), std::string::npos) << text;
    const std::string records = Read(log);
    EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), 4 + 3)
        << "a record per chip, and one per number taken";
    EXPECT_NE(records.find("\"chip\":4,"), std::string::npos);
    EXPECT_NE(records.find("\"serial\":1020,\"result\":\"ok\""), std::string::npos) << records;
    for (const char* number : {"1000", "1010", "1020"}) {
        const size_t taken = records.find(std::string("\"taken\":") + number + "}\n");
        EXPECT_LT(taken, records.find(std::string("\"serial\":") + number + ","))
            << number << " is recorded as taken before its chip's record\n"
            << records;
    }
    std::fclose(out);
    std::fclose(log);
}

// A chip swapped within one poll never leaves identification silent: it is
// seen by another signature, or by not holding what the finished chip was
// given, and it is programmed.
TEST(Line, AChipSeatedWithinOnePollIsProgrammed) {
    struct Case {
        const char* name;
        std::vector<uint8_t> thirdByte;
        std::vector<bool> same;
    };
    const Case cases[] = {
        {"another signature", {0x06, 0x06, 0x0B, 0x0B, 0x0B}, {}},
        {"not what the chip was given", {}, {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedLine line;
        line.answers = {kChip, kChip, kChip, kChip, kChip};
        line.thirdByte = c.thirdByte;
        line.same = c.same;
        FILE* out = std::tmpfile();
        LineSettings settings;
        settings.serial.enabled = true;
        settings.serial.start = 1;
        settings.out = out;
        const LineSummary summary = RunLine(line.Hooks(), settings);
        EXPECT_EQ(line.serials, (std::vector<uint64_t>{1, 2}));
        EXPECT_EQ(summary.passed, 2u);
        std::fclose(out);
    }
}

// The last numbers that the width holds: the line takes them and then ends,
// too-large, without a chip programmed past them.
TEST(Line, ALineEndsWhenItsNumbersAreUsedUp) {
    SetCliLanguage(CliLanguage::English); // the lines as an English system shows them
    ScriptedLine line;
    line.answers = {kChip, kNone, kChip, kNone, kChip, kNone};
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    LineSettings settings;
    settings.serial.enabled = true;
    settings.serial.start = 0xFFFD;
    settings.serial.width = 2;
    settings.out = out;
    settings.err = err;
    const LineSummary summary = RunLine(line.Hooks(), settings);
    EXPECT_EQ(line.serials, (std::vector<uint64_t>{0xFFFD, 0xFFFE}));
    EXPECT_EQ(summary.status, 5);
    EXPECT_EQ(line.next, 4u) << "no chip identified after the last number";
    EXPECT_NE(Read(err).find("no serial number left: 65534 is the last that 2 bytes hold"),
              std::string::npos);
    std::fclose(out);
    std::fclose(err);
}

TEST(Line, ALostBridgeOrAnUnwritableLogEndsTheRun) {
    SetCliLanguage(CliLanguage::English); // the lines as an English system shows them
    {
        SCOPED_TRACE("lost while waiting for the chip to be taken out");
        ScriptedLine line;
        line.answers = {kChip, kChip, kLost, kChip};
        FILE* out = std::tmpfile();
        LineSettings settings;
        settings.out = out;
        const LineSummary summary = RunLine(line.Hooks(), settings);
        EXPECT_TRUE(summary.bridgeLost);
        EXPECT_EQ(summary.status, 6);
        EXPECT_EQ(summary.passed, 1u);
        EXPECT_EQ(line.next, 3u) << "nothing after the loss";
        EXPECT_NE(Read(out).find("1 passed, 0 failed, the bridge was lost"), std::string::npos);
        std::fclose(out);
    }
    {
        SCOPED_TRACE("a full disk under the log");
        ScriptedLine line;
        line.answers = {kChip, kNone, kChip, kNone};
        FILE* out = std::tmpfile();
        FILE* full = std::fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        LineSettings settings;
        settings.out = out;
        settings.log = full;
        const LineSummary summary = RunLine(line.Hooks(), settings);
        EXPECT_EQ(summary.status, 3);
        EXPECT_EQ(line.serials.size(), 1u) << "no chip programmed without its record";
        std::fclose(full);
        std::fclose(out);
    }
}

} // namespace

#include "child_process.h"

namespace {

// As the C runtime splits a command line back into arguments.
TEST(ChildCommandLine, ArgumentsSurviveTheWindowsQuoting) {
    struct Case {
        const char* argument;
        const char* quoted;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"C:\\dir with space\\", "\"C:\\dir with space\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"C:\\no\\spaces", "C:\\no\\spaces"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuoteWindowsArgument(c.argument), c.quoted) << c.argument;
}

} // namespace
