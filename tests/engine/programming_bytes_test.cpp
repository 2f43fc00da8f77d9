// Flash, EEPROM, fuse and lock programming on the recording bridge: the
// instructions each library call carries, which path they take, the pauses
// between them and the progress reports, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "config_bytes.h"
#include "engine_state.h"
#include "host_wait.h"
#include "mcu_catalogue.h"
#include "program_image.h"
#include "programming.h"
#include "progress_log.h"
#include "recording_bridge.h"
#include "mcu_rows.h"

namespace {

constexpr uint32_t kDevice = 5;

// The bits a command stream clocks out: the data-out level at every level
// command that raises the clock (0x88, plus 0x20 for a 1, plus 0x02 with
// reset high). AT89S5x read packets clock out nothing of their own: their
// slots (the ones with a sample but no delay) are left out.
Bytes Clocked(const Bytes& stream) {
    Bytes out;
    uint8_t value = 0;
    int bits = 0;
    for (size_t slot = 0; slot < stream.size(); slot += 32) {
        size_t end = slot + 1;
        bool samples = false, delays = false;
        for (; end < stream.size() && stream[end] != 0x20; ++end) {
            samples = samples || stream[end] == 0x00;
            delays = delays || stream[end] >= 0xC0;
        }
        if (samples && !delays) continue;
        for (size_t i = slot + 1; i < end; ++i) {
            const uint8_t c = stream[i];
            if (c < 0x80 || c >= 0xC0 || (c & 0x08) == 0) continue;
            value = static_cast<uint8_t>(value << 1 | ((c >> 5) & 1));
            if (++bits == 8) {
                out.push_back(value);
                value = 0;
                bits = 0;
            }
        }
    }
    return out;
}

// One library call as the target sees it: "bb" (bit-banged write-read),
// "hw" (hardware stream) or "wd" (write only), and the bytes it sends.
struct Sent {
    std::string path;
    Bytes bytes;
    bool operator==(const Sent& o) const { return path == o.path && bytes == o.bytes; }
};
std::ostream& operator<<(std::ostream& out, const Sent& sent) {
    out << sent.path;
    for (uint8_t b : sent.bytes)
        out << ' ' << std::hex << static_cast<int>(b) << std::dec;
    return out;
}

std::vector<Sent> SentSoFar() {
    std::vector<Sent> sent;
    for (const recording::Call& call : recording::Calls()) {
        EXPECT_EQ(call.device, kDevice);
        if (call.function == "StreamSPI4") {
            EXPECT_EQ(call.chipSelect, 0u);
            sent.push_back({"hw", call.bytes});
        } else {
            sent.push_back({call.function == "WriteRead" ? "bb" : "wd", Clocked(call.bytes)});
        }
    }
    return sent;
}

Sent Bb(Bytes bytes) {
    return {"bb", std::move(bytes)};
}
Sent Hw(Bytes bytes) {
    return {"hw", std::move(bytes)};
}
Sent Wd(Bytes bytes) {
    return {"wd", std::move(bytes)};
}

// Replies: `count` instructions that answer `fourth` as their fourth byte.
void AddReplies(Bytes& replies, uint32_t count, uint8_t fourth = 0x00) {
    for (uint32_t i = 0; i < count; ++i)
        replies.insert(replies.end(), {0x00, 0x00, 0x00, fourth});
}
// Replies of reads that return `bytes`, one instruction each.
void AddReadReplies(Bytes& replies, const Bytes& bytes) {
    for (uint8_t b : bytes)
        AddReplies(replies, 1, b);
}

std::vector<std::pair<size_t, uint32_t>> g_sleeps; // (calls made before, ms)

size_t CallCount() {
    return recording::Calls().size();
}

class ProgrammingBytes : public ::testing::Test {
  protected:
    void SetUp() override {
        recording::Reset();
        g_deviceIndex = static_cast<int32_t>(kDevice);
        g_mcuIndex = kMega8;
        g_fastSerialMode = 0;
        g_stopFlag = 0;
        g_sleeps.clear();
        SetSleepHandler([](uint32_t ms) { g_sleeps.emplace_back(CallCount(), ms); });
        progress_log::Install(&CallCount);
    }
    void TearDown() override {
        SetSleepHandler(nullptr);
        progress_log::Uninstall();
        g_fastSerialMode = 0;
    }
    // Starts over, for tables of cases.
    void Restart() {
        TearDown();
        SetUp();
    }
    static const std::vector<std::string>& events() { return progress_log::Events(); }
};

// The ATmega page instructions: loads of words 0..w-1, low byte first.
std::vector<Sent> Loads(const Bytes& page) {
    std::vector<Sent> loads;
    for (uint32_t j = 0; j < page.size() / 2; ++j) {
        loads.push_back(Bb({0x40, 0x00, static_cast<uint8_t>(j), page[2 * j]}));
        loads.push_back(Bb({0x48, 0x00, static_cast<uint8_t>(j), page[2 * j + 1]}));
    }
    return loads;
}
Bytes Slice(const Bytes& image, uint32_t from, uint32_t size) {
    return Bytes(image.begin() + from, image.begin() + from + size);
}

TEST_F(ProgrammingBytes, CapacityLimitsOfEveryModel) {
    const Bytes image(kImageBufferBytes + 1, 0xFF);
    for (int32_t mcu = kMcuAuto; mcu < kMcuCount; ++mcu) {
        SCOPED_TRACE(kMcuList[mcu].name);
        const uint32_t flash = kMcuList[mcu].flashBytes, eeprom = kMcuList[mcu].eepromBytes;
        Restart();
        g_mcuIndex = mcu;
        EXPECT_EQ(ProgramFlash(image.data(), flash + 1),
                  mcu == kMcuAuto ? kResultUnsupported : kResultTooLarge);
        EXPECT_EQ(CallCount(), 0u);
        EXPECT_EQ(events(), (std::vector<std::string>{"range @0"}));
        if (mcu != kMcuAuto) {
            // An erased image of the whole flash: erased, nothing written, every page
            // verified (the recording bridge answers 0xFF).
            EXPECT_EQ(ProgramFlash(image.data(), flash), kResultOk);
        }

        Restart();
        g_mcuIndex = mcu;
        const bool hasEeprom = mcu != kMcuAuto && !IsAt89Index(mcu);
        EXPECT_EQ(ProgramEeprom(image.data(), eeprom + 1),
                  hasEeprom ? kResultTooLarge : kResultUnsupported);
        EXPECT_EQ(ProgramEeprom(image.data(), 0), hasEeprom ? kResultOk : kResultUnsupported);
        EXPECT_EQ(CallCount(), 0u);
        if (hasEeprom) {
            EXPECT_EQ(ProgramEeprom(image.data(), eeprom), kResultOk);
            EXPECT_EQ(CallCount(), 2u * eeprom);
        }
    }
}

TEST_F(ProgrammingBytes, AnEmptyImageOnlyErases) {
    const Bytes image(16, 0x00);
    for (int fast : {0, 1}) {
        SCOPED_TRACE(fast ? "fast" : "bit-banged");
        Restart();
        g_fastSerialMode = fast;
        EXPECT_EQ(ProgramFlash(image.data(), 0), kResultOk);
        EXPECT_EQ(SentSoFar(), (std::vector<Sent>{Bb({0xAC, 0x80, 0xFF, 0x00})}));
        EXPECT_EQ(g_sleeps, (std::vector<std::pair<size_t, uint32_t>>{{1, 50}}));
        EXPECT_EQ(events(), (std::vector<std::string>{"range @0"}));
    }

    Restart();
    g_mcuIndex = kMcuAt89S51;
    EXPECT_EQ(ProgramFlash(image.data(), 0), kResultOk);
    EXPECT_EQ(SentSoFar(), (std::vector<Sent>{Wd({0xAC, 0x80, 0x00, 0x00})}));
    EXPECT_EQ(g_sleeps, (std::vector<std::pair<size_t, uint32_t>>{{1, 500}}));
    EXPECT_EQ(events(), (std::vector<std::string>{"range @0"}));

    Restart();
    EXPECT_EQ(ProgramEeprom(image.data(), 0), kResultOk);
    EXPECT_EQ(CallCount(), 0u);
    EXPECT_EQ(events(), (std::vector<std::string>{"range @0",
                                                  std::string(progress_log::kVerifyStatus) + " @0",
                                                  "position 7 @0", "+1023 @0"}));
}

// MEGA8, 64-byte pages, n = 200: page 1 erased, page 3 starting with three
// 0xFF bytes, and junk after the image in the buffer.
TEST_F(ProgrammingBytes, Mega8SkipsAnErasedPageAndPollsTheFirstProgrammedByte) {
    Bytes image = RandomImage(200, 1);
    image[0] = 0x11;
    image[128] = 0x22;
    BlankPage(image, 1, 64);
    image[192] = image[193] = image[194] = 0xFF;
    image[195] = 0x55;
    Bytes chip = Programmed(image, 200, 256); // the four pages as programmed

    Bytes replies;
    AddReplies(replies, 1 + 3 * (64 + 1 + 1)); // erase, three pages: polls answer at once
    AddReadReplies(replies, chip);
    recording::SetReply(replies);
    ASSERT_EQ(ProgramFlash(image.data(), 200), kResultOk);

    std::vector<Sent> expected = {Bb({0xAC, 0x80, 0xFF, 0x00})};
    const struct {
        uint32_t page;
        Bytes write, poll;
    } pages[] = {{0, {0x4C, 0x00, 0x00, 0x00}, {0x20, 0x00, 0x00, 0x00}},
                 {2, {0x4C, 0x00, 0x40, 0x00}, {0x20, 0x00, 0x40, 0x00}},
                 {3, {0x4C, 0x00, 0x60, 0x00}, {0x28, 0x00, 0x61, 0x00}}};
    for (const auto& page : pages) {
        for (const Sent& load : Loads(Slice(chip, 64 * page.page, 64)))
            expected.push_back(load);
        expected.push_back(Bb(page.write));
        expected.push_back(Bb(page.poll));
    }
    for (uint8_t word = 0; word < 128; ++word) {
        expected.push_back(Bb({0x20, 0x00, word, 0x00}));
        expected.push_back(Bb({0x28, 0x00, word, 0x00}));
    }
    EXPECT_EQ(SentSoFar(), expected);
    // Past n the page is loaded as erased bytes, not with what the buffer holds there.
    EXPECT_EQ(expected[1 + 2 * 66 + 2 * 4].bytes, (Bytes{0x40, 0x00, 0x04, 0xFF}));

    const std::string verify = std::string(progress_log::kVerifyStatus) + " @199";
    EXPECT_EQ(events(), (std::vector<std::string>{"range @0", "+1024 @133", verify,
                                                  "position 7 @199", "+1024 @391", "+1023 @455"}));
}

TEST_F(ProgrammingBytes, Mega128WritesPage511AtWord65408) {
    g_mcuIndex = kMega128;
    Bytes image(kImageBufferBytes, 0xFF);
    image[511 * 256 + 2] = 0x00;
    Bytes replies;
    AddReplies(replies, 1 + 256 + 1 + 1);
    recording::SetReply(replies); // verification then reads 0xFF: page 511 differs
    EXPECT_EQ(ProgramFlash(image.data(), 131072), kResultVerifyFailed);
    const std::vector<Sent> sent = SentSoFar();
    ASSERT_EQ(sent.size(), 1u + 256 + 1 + 1 + 511 * 256 + 256);
    EXPECT_EQ(sent[257], Bb({0x4C, 0xFF, 0x80, 0x00}));
    EXPECT_EQ(sent[258], Bb({0x20, 0xFF, 0x81, 0x00}));
    EXPECT_EQ(sent.back(), Bb({0x28, 0xFF, 0xFF, 0x00}));
}

TEST_F(ProgrammingBytes, Mega16InFastSerialModeHandsWholePagesToTheHardwareStream) {
    g_mcuIndex = kMega16;
    g_fastSerialMode = 1;
    Bytes image = RandomImage(300, 2);
    image[0] = image[128] = image[256] = 0x33;
    const Bytes chip = Programmed(image, 300, 384);

    Bytes replies;
    AddReplies(replies, 1 + 3 * (128 + 1 + 1));
    AddReadReplies(replies, chip);
    recording::SetReply(replies);
    ASSERT_EQ(ProgramFlash(image.data(), 300), kResultOk);

    std::vector<Sent> expected = {Bb({0xAC, 0x80, 0xFF, 0x00})};
    for (uint8_t page = 0; page < 3; ++page) {
        Bytes loads;
        for (const Sent& load : Loads(Slice(chip, 128 * page, 128)))
            loads.insert(loads.end(), load.bytes.begin(), load.bytes.end());
        const uint8_t word = static_cast<uint8_t>(64 * page); // the page's first word
        expected.push_back(Hw(loads));
        expected.push_back(Hw({0x4C, 0x00, word, 0x00}));
        expected.push_back(Hw({0x20, 0x00, word, 0x00}));
    }
    for (uint8_t page = 0; page < 3; ++page) {
        Bytes reads;
        for (int j = 0; j < 64; ++j) {
            const uint8_t word = static_cast<uint8_t>(64 * page + j);
            reads.insert(reads.end(), {0x20, 0x00, word, 0x00, 0x28, 0x00, word, 0x00});
        }
        expected.push_back(Hw(reads));
    }
    EXPECT_EQ(SentSoFar(), expected);
    const std::string verify = std::string(progress_log::kVerifyStatus) + " @10";
    EXPECT_EQ(events(), (std::vector<std::string>{"range @0", "+512 @4", verify, "position 7 @10",
                                                  "+512 @11", "+1023 @13"}));
}

TEST_F(ProgrammingBytes, APollThatNeverSucceedsEndsAfter101Reads) {
    for (int fast : {0, 1}) {
        SCOPED_TRACE(fast ? "fast" : "bit-banged");
        Restart();
        g_fastSerialMode = fast;
        const Bytes image(64, 0x00);
        recording::SetReply(Bytes(4 * 65, 0x00)); // then every read answers 0xFF
        EXPECT_EQ(ProgramFlash(image.data(), 64), kResultVerifyFailed);
        const std::vector<Sent> sent = SentSoFar();
        const size_t before = fast ? 3 : 66; // erase, loads, page write
        ASSERT_EQ(sent.size(), before + 101);
        for (size_t i = before; i < sent.size(); ++i)
            EXPECT_EQ(sent[i], (Sent{fast ? "hw" : "bb", {0x20, 0x00, 0x00, 0x00}}));
        EXPECT_EQ(events(), (std::vector<std::string>{"range @0"}));
    }
}

// AT89S52, n = 300: two page writes of 258 bytes and two page reads.
TEST_F(ProgrammingBytes, At89S52WritesAndReadsWholePages) {
    g_mcuIndex = kMcuAt89S52;
    const Bytes image = RandomImage(300, 3);
    const Bytes chip = Programmed(image, 300, 512);
    recording::SetReply(chip);
    ASSERT_EQ(ProgramFlash(image.data(), 300), kResultOk);

    const std::vector<recording::Call>& calls = recording::Calls();
    ASSERT_EQ(calls.size(), 13u);
    const size_t writeLengths[] = {128, 4096, 4096, 64, 4096, 4096, 64};
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(calls[i].function, "WriteData");
        EXPECT_EQ(calls[i].bytes.size(), writeLengths[i]);
    }
    Bytes page0 = {0x50, 0x00}, page1 = {0x50, 0x01};
    page0.insert(page0.end(), chip.begin(), chip.begin() + 256);
    page1.insert(page1.end(), chip.begin() + 256, chip.end());
    const std::vector<Sent> sent = SentSoFar();
    EXPECT_EQ(sent[0], Wd({0xAC, 0x80, 0x00, 0x00}));
    Bytes written;
    for (size_t i = 1; i < 4; ++i)
        written.insert(written.end(), sent[i].bytes.begin(), sent[i].bytes.end());
    EXPECT_EQ(written, page0);
    written.clear();
    for (size_t i = 4; i < 7; ++i)
        written.insert(written.end(), sent[i].bytes.begin(), sent[i].bytes.end());
    EXPECT_EQ(written, page1) << "past n the page holds erased bytes";

    const size_t readSlots[] = {128, 128, 2};
    for (size_t i = 7; i < 13; ++i) {
        EXPECT_EQ(calls[i].function, "WriteRead");
        EXPECT_EQ(calls[i].readStep, 8u);
        EXPECT_EQ(calls[i].bytes.size(), 32 * readSlots[(i - 7) % 3]);
    }
    EXPECT_EQ(sent[7], Bb({0x30, 0x00}));
    EXPECT_EQ(sent[10], Bb({0x30, 0x01}));
    EXPECT_EQ(g_sleeps, (std::vector<std::pair<size_t, uint32_t>>{{1, 500}}));
    const std::string verify = std::string(progress_log::kVerifyStatus) + " @7";
    EXPECT_EQ(events(),
              (std::vector<std::string>{"range @0", "+512 @1", "+512 @4", verify, "position 7 @7",
                                        "+512 @7", "+512 @10", "+1023 @13"}));
}

TEST_F(ProgrammingBytes, At89DifferenceInTheFirstOrLastByteOfAPage) {
    for (uint32_t offset : {0u, 255u, 256u, 511u}) {
        SCOPED_TRACE(offset);
        Restart();
        g_mcuIndex = kMcuAt89S51;
        const Bytes image = RandomImage(512, 4);
        Bytes chip = Slice(image, 0, 512);
        chip[offset] ^= 0x80;
        recording::SetReply(chip);
        EXPECT_EQ(ProgramFlash(image.data(), 512), kResultVerifyFailed);
        EXPECT_EQ(CallCount(), offset < 256 ? 10u : 13u) << "stops after the page that differs";
        EXPECT_NE(events().back().rfind("+512", 0), std::string::npos);
    }
}

TEST_F(ProgrammingBytes, EepromWritesEveryByteThenVerifiesIt) {
    Bytes image = RandomImage(40, 5);
    image[3] = 0xFF;
    for (int fast : {0, 1}) {
        SCOPED_TRACE(fast ? "fast" : "bit-banged");
        Restart();
        g_fastSerialMode = fast;
        Bytes replies;
        AddReplies(replies, 40);
        AddReadReplies(replies, Slice(image, 0, 40));
        recording::SetReply(replies);
        ASSERT_EQ(ProgramEeprom(image.data(), 40), kResultOk);

        std::vector<Sent> expected;
        std::vector<std::pair<size_t, uint32_t>> sleeps;
        const std::string path = fast ? "hw" : "bb";
        for (uint8_t a = 0; a < 40; ++a) {
            expected.push_back({path, {0xC0, 0x00, a, image[a]}});
            sleeps.emplace_back(a + 1, 20);
        }
        for (uint8_t a = 0; a < 40; ++a)
            expected.push_back({path, {0xA0, 0x00, a, image[a]}});
        EXPECT_EQ(SentSoFar(), expected);
        EXPECT_EQ(g_sleeps, sleeps);
        const std::string verify = std::string(progress_log::kVerifyStatus) + " @40";
        EXPECT_EQ(events(), (std::vector<std::string>{"range @0", "+341 @15", "+341 @31", verify,
                                                      "position 7 @40", "+341 @55", "+341 @71",
                                                      "+1023 @80"}));
    }
}

TEST_F(ProgrammingBytes, EepromAddressesAreSixteenBits) {
    g_mcuIndex = kMega128;
    const Bytes image = RandomImage(4096, 6);
    Bytes replies;
    AddReplies(replies, 4096);
    AddReadReplies(replies, Slice(image, 0, 4096));
    recording::SetReply(replies);
    ASSERT_EQ(ProgramEeprom(image.data(), 4096), kResultOk);
    const std::vector<Sent> sent = SentSoFar();
    EXPECT_EQ(sent[4095], Bb({0xC0, 0x0F, 0xFF, image[4095]}));
    EXPECT_EQ(sent[4096 + 0x123], Bb({0xA0, 0x01, 0x23, image[0x123]}));
}

TEST_F(ProgrammingBytes, FuseAndLockBytesPerModel) {
    for (int32_t mcu = 1; mcu <= kMcuLastAvr; ++mcu) {
        SCOPED_TRACE(kMcuList[mcu].name);
        Restart();
        g_fastSerialMode = 1; // these always bit-bang
        const bool ext = HasExtendedFuse(mcu);
        Bytes replies;
        for (uint8_t value : ext ? Bytes{0xC3, 0xFD, 0xD9, 0xE1} : Bytes{0xC3, 0xD9, 0xE1})
            AddReplies(replies, 1, value);
        recording::SetReply(replies);
        MegaConfig config;
        std::memset(&config, 0x5A, sizeof(config));
        ASSERT_EQ(ReadMegaConfig(kDevice, mcu, &config), kResultOk);
        std::vector<Sent> reads = {Bb({0x58, 0x00, 0x00, 0x00})};
        if (ext) reads.push_back(Bb({0x50, 0x08, 0x00, 0x00}));
        reads.push_back(Bb({0x58, 0x08, 0x00, 0x00}));
        reads.push_back(Bb({0x50, 0x00, 0x00, 0x00}));
        EXPECT_EQ(SentSoFar(), reads);
        EXPECT_EQ(config.value[kMegaLock], 0xC3);
        EXPECT_EQ(config.value[kMegaHighFuse], 0xD9);
        EXPECT_EQ(config.value[kMegaLowFuse], 0xE1);
        EXPECT_EQ(config.read[kMegaExtFuse], ext);
        if (ext) {
            EXPECT_EQ(config.value[kMegaExtFuse], 0xFD);
        }

        Restart();
        config.value[kMegaExtFuse] = 0xF8;
        ASSERT_EQ(WriteMegaConfig(kDevice, mcu, config, nullptr), kResultOk);
        std::vector<Sent> writes;
        if (ext) writes.push_back(Bb({0xAC, 0xA4, 0x00, 0xF8}));
        writes.push_back(Bb({0xAC, 0xA8, 0x00, 0xD9}));
        writes.push_back(Bb({0xAC, 0xA0, 0x00, 0xE1}));
        writes.push_back(Bb({0xAC, 0xE0, 0x00, 0xC3}));
        EXPECT_EQ(SentSoFar(), writes);
        std::vector<std::pair<size_t, uint32_t>> sleeps;
        for (size_t i = 1; i <= writes.size(); ++i)
            sleeps.emplace_back(i, 20);
        EXPECT_EQ(g_sleeps, sleeps);
    }

    Restart();
    MegaConfig config{};
    for (int32_t mcu : {kMcuAuto, kMcuAt89S51, kMcuAt89S52}) {
        EXPECT_EQ(ReadMegaConfig(kDevice, mcu, &config), kResultUnsupported);
        EXPECT_EQ(WriteMegaConfig(kDevice, mcu, config, nullptr), kResultUnsupported);
    }
    EXPECT_EQ(CallCount(), 0u);
}

TEST_F(ProgrammingBytes, AFailedConfigurationTransferStopsAndIsNamed) {
    // A failed high fuse read: the bytes before it are marked read.
    for (int32_t mcu : {kMega8, kMega128}) {
        SCOPED_TRACE(kMcuList[mcu].name);
        Restart();
        recording::SetReply(Bytes(16, 0x00));
        recording::FailCall(mcu == kMega128 ? 3 : 2);
        MegaConfig config;
        std::memset(&config, 0xFF, sizeof(config));
        EXPECT_EQ(ReadMegaConfig(kDevice, mcu, &config), kResultTransferFailed);
        EXPECT_EQ(CallCount(), mcu == kMega128 ? 3u : 2u);
        EXPECT_TRUE(config.read[kMegaLock]);
        EXPECT_EQ(config.read[kMegaExtFuse], mcu == kMega128);
        EXPECT_FALSE(config.read[kMegaHighFuse]);
        EXPECT_FALSE(config.read[kMegaLowFuse]);
    }
    const MegaByte order[] = {kMegaExtFuse, kMegaHighFuse, kMegaLowFuse, kMegaLock};
    for (size_t failing = 1; failing <= 4; ++failing) {
        SCOPED_TRACE(failing);
        Restart();
        recording::FailCall(failing);
        MegaConfig config{};
        MegaByte failed = kMegaByteCount;
        EXPECT_EQ(WriteMegaConfig(kDevice, kMega128, config, &failed), kResultTransferFailed);
        EXPECT_EQ(failed, order[failing - 1]);
        EXPECT_EQ(CallCount(), failing);
        EXPECT_EQ(g_sleeps.size(), failing - 1) << "a wait after each byte written";
    }
}

TEST_F(ProgrammingBytes, At89LockModes) {
    const struct {
        uint8_t value;
        int32_t mode;
    } reads[] = {{0x1C, 3}, {0x0C, 2}, {0x04, 1}, {0x00, 0}, {0xE3, 0}, {0x10, 3}, {0x08, 2}};
    for (const auto& read : reads) {
        SCOPED_TRACE(static_cast<int>(read.value));
        Restart();
        recording::SetReply({read.value});
        int32_t mode = -1;
        ASSERT_EQ(ReadAt89Lock(kDevice, &mode), kResultOk);
        EXPECT_EQ(mode, read.mode);
        EXPECT_EQ(SentSoFar(), (std::vector<Sent>{Bb({0x24, 0x00, 0x00})}));
        EXPECT_EQ(recording::Calls()[0].readTimes, 1u);
    }
    Restart();
    recording::FailCall(1);
    int32_t mode = 2;
    EXPECT_EQ(ReadAt89Lock(kDevice, &mode), kResultTransferFailed);
    EXPECT_EQ(mode, 2);

    for (int32_t write = 0; write < kAt89LockModeCount; ++write) {
        SCOPED_TRACE(write);
        Restart();
        ASSERT_EQ(WriteAt89Lock(kDevice, write), kResultOk);
        std::vector<Sent> expected;
        std::vector<std::pair<size_t, uint32_t>> sleeps;
        for (int32_t j = 0; j <= write; ++j) {
            expected.push_back(Wd({0xAC, static_cast<uint8_t>(0xE0 + j), 0x00, 0x00}));
            sleeps.emplace_back(j + 1, 5);
        }
        EXPECT_EQ(SentSoFar(), expected);
        EXPECT_EQ(g_sleeps, sleeps);
    }
    Restart();
    recording::FailCall(2);
    EXPECT_EQ(WriteAt89Lock(kDevice, 2), kResultTransferFailed);
    EXPECT_EQ(CallCount(), 2u) << "the third instruction is not sent";
    EXPECT_EQ(g_sleeps.size(), 1u);

    Restart();
    EXPECT_EQ(WriteAt89Lock(kDevice, 4), kResultUnsupported);
    EXPECT_EQ(WriteAt89Lock(kDevice, -1), kResultUnsupported);
    EXPECT_EQ(CallCount(), 0u);
}

} // namespace
