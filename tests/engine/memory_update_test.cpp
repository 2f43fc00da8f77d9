// Writing only what changed, on the simulated targets: the EEPROM bytes that
// differ, timed as each datasheet allows (a write before the previous one
// completed is a violation there), and a flash write skipped when the chip
// already holds the image.
#include <atomic>
#include <string>
#include <vector>

#include "catalogue_pairs.h"
#include "identify.h"
#include "mcu_catalogue.h"
#include "mcu_catalogue_more.h"
#include "memory_update.h"
#include "program_image.h"
#include "programming.h"
#include "sim_fixture.h"
#include "mcu_rows.h"

namespace {

using kq417sim::Function;

class Update : public SimBridge {
  protected:
    // The job on bridge 0 for the model last made Ready.
    EngineJob Job() const { return {0, row_, &fast_, &stop_, nullptr}; }
    // The model on bridge 0, identified, its EEPROM holding `eeprom` (when given).
    void Ready(int32_t mcu, int fast, const Bytes& eeprom = {}, const std::string& extra = "") {
        Ready(McuRowOf(mcu), fast, eeprom, extra);
    }
    void Ready(const McuInfo* row, int fast, const Bytes& eeprom = {},
               const std::string& extra = "") {
        const bool listed = row >= kMcuList && row < kMcuList + kMcuCount;
        Attach("target " +
               (listed ? SimulatorModelName(static_cast<int32_t>(row - kMcuList))
                       : SimulatorModelName(*row)) +
               "\n" + extra);
        row_ = row;
        const McuInfo* found = nullptr;
        ASSERT_EQ(IdentifyMcu(Job(), &row, 1, &found), kResultOk);
        if (!eeprom.empty()) {
            kq417sim::TargetMemories m;
            ASSERT_TRUE(kq417sim::ReadTarget(0, m));
            std::copy(eeprom.begin(), eeprom.end(), m.eeprom.begin());
            ASSERT_TRUE(kq417sim::WriteTarget(0, m));
        }
        fast_ = fast;
        stop_ = 0;
        start_ = kq417sim::GetCounters();
    }
    kq417sim::TargetMemories Chip() {
        kq417sim::TargetMemories m;
        EXPECT_TRUE(kq417sim::ReadTarget(0, m));
        return m;
    }
    uint64_t WritesSince() const {
        return kq417sim::GetCounters().eepromWrites - start_.eepromWrites;
    }
    double MsSince() const {
        return (kq417sim::GetCounters().modelledNs - start_.modelledNs) / 1e6;
    }
    kq417sim::Counters start_;
    const McuInfo* row_ = nullptr;
    std::atomic<int32_t> fast_{0}, stop_{0};
};

// Every ATmega of MORVANE's list and a few further rows (their own datasheet
// facts: the ATmega328P's pages and poll, the ATmega1284P's 8-byte pages,
// the ATtiny85's 4 ms), both transfer ways: a chip whose EEPROM
// differs from the image in `changed` bytes gets exactly those written, no
// write before the previous one completed, and the image verified. The time
// per written byte stays near the datasheet's write time (MORVANE's fixed
// 20 ms would exceed it).
TEST_F(Update, EepromWritesOnlyTheDifferingBytesInTheirWriteTime) {
    std::vector<const McuInfo*> rows;
    for (int32_t mcu = 1; mcu <= kMcuLastAvr; ++mcu)
        rows.push_back(&kMcuList[mcu]);
    for (const char* name : {"ATmega328P", "ATmega1284P", "ATtiny85"})
        rows.push_back(FindMcuByName(name));
    for (const McuInfo* row : rows) {
        ASSERT_NE(row, nullptr);
        for (int fast : {1, 0}) {
            SCOPED_TRACE(std::string(row->name) + (fast ? " fast" : " bit-banged"));
            const uint32_t n = row->eepromBytes;
            const Bytes old = PatternBytes(n, 7);
            Bytes image = old;
            const uint32_t changed[] = {0, 1, 2, 5, 9, n / 2, n - 1};
            for (uint32_t a : changed)
                image[a] = static_cast<uint8_t>(~old[a]);
            image[n / 2 + 1] = 0xFF; // a 0xFF byte is written like any other
            const uint32_t differing = 8;
            Ready(row, fast, old);
            UpdateReport report;
            ASSERT_EQ(UpdateEeprom(Job(), old.data(), n, false, &report), kResultOk);
            EXPECT_EQ(WritesSince(), 0u) << "unchanged";
            const double readsMs = MsSince(); // the read and the read back
            start_ = kq417sim::GetCounters();
            ASSERT_EQ(UpdateEeprom(Job(), image.data(), n, false, &report), kResultOk);
            EXPECT_EQ(Chip().eeprom, image);
            EXPECT_EQ(report.bytesWritten, differing);
            EXPECT_EQ(WritesSince(), differing);
            const EepromWriteFacts facts = EepromFactsOf(row);
            // The write instructions and the polls; MORVANE's 20 ms stays above.
            const double perWriteMs = facts.writeUs / 1000.0 + (fast ? 3 : 6);
            const uint32_t writes = facts.pageBytes ? report.pagesWritten : differing;
            if (facts.pageBytes == 4) {
                EXPECT_EQ(report.pagesWritten, 5u) << "bytes 0..2, 5, 9, n/2 pair, n-1";
            }
            EXPECT_LT(MsSince(), writes * perWriteMs + readsMs);
        }
    }
}

TEST_F(Update, AnUnchangedEepromIsOnlyRead) {
    const Bytes same = PatternBytes(512, 3);
    Ready(kMega8, 1, same);
    UpdateReport report;
    ASSERT_EQ(UpdateEeprom(Job(), same.data(), 512, false, &report), kResultOk);
    EXPECT_EQ(WritesSince(), 0u);
    EXPECT_EQ(kq417sim::GetCounters().of(Function::StreamSPI4) - start_.of(Function::StreamSPI4),
              4u)
        << "two reads of 256 instructions, twice";
}

TEST_F(Update, RewriteWritesEveryByte) {
    const Bytes same = PatternBytes(256, 3);
    Ready(kMega48, 1, same);
    UpdateReport report;
    ASSERT_EQ(UpdateEeprom(Job(), same.data(), 256, true, &report), kResultOk);
    EXPECT_EQ(WritesSince(), 256u);
    EXPECT_EQ(report.pagesWritten, 64u);
}

TEST_F(Update, EepromFailures) {
    const Bytes image = PatternBytes(512, 5);
    UpdateReport report;
    {
        SCOPED_TRACE("a stuck bit reads back otherwise");
        Ready(kMega16, 1, {}, "stuck eeprom 3 0x01 0x00");
        EXPECT_EQ(UpdateEeprom(Job(), image.data(), 512, false, &report), kResultVerifyFailed);
    }
    {
        SCOPED_TRACE("too large, and no EEPROM: nothing sent");
        Ready(kMega48, 1);
        EXPECT_EQ(UpdateEeprom(Job(), image.data(), 257, false, &report), kResultTooLarge);
        EXPECT_EQ(kq417sim::GetCounters().calls, start_.calls);
        Ready(kMcuAt89S52, 0);
        EXPECT_EQ(UpdateEeprom(Job(), image.data(), 16, false, &report), kResultUnsupported);
        EXPECT_EQ(kq417sim::GetCounters().calls, start_.calls);
    }
    {
        SCOPED_TRACE("a stop after the first write");
        Ready(kMega168, 1);
        stop_ = 1;
        EXPECT_EQ(UpdateEeprom(Job(), image.data(), 512, false, &report), kResultStopped);
        EXPECT_LE(report.pagesWritten, 1u);
    }
    {
        SCOPED_TRACE("a write whose RDY/BSY never reads ready");
        Ready(kMega88, 1, {}, "timing eeprom-us 1000000");
        EXPECT_EQ(UpdateEeprom(Job(), image.data(), 512, false, &report), kResultVerifyFailed);
        EXPECT_EQ(report.pagesWritten, 1u);
    }
}

// The same image twice: the second costs one read and no erase; a changed
// image, an erased chip and rewrite program it.
TEST_F(Update, FlashHeldAlreadyIsNotWrittenAgain) {
    for (int32_t mcu : {kMega16, kMega168, kMcuAt89S52}) {
        for (const uint32_t n : {kMcuList[mcu].flashBytes, 1000u}) {
            SCOPED_TRACE(std::string(kMcuList[mcu].name) + " " + std::to_string(n));
            const int fast = IsAvrModel(mcu) ? 1 : 0;
            const Bytes image = PatternBytes(n, 11);
            Ready(mcu, fast);
            UpdateReport report;
            ASSERT_EQ(UpdateFlash(Job(), image.data(), n, false, &report), kResultOk);
            EXPECT_FALSE(report.flashSkipped);
            const double fresh = MsSince();
            const Bytes flash = Chip().flash;
            EXPECT_EQ(Bytes(flash.begin(), flash.begin() + n), image);

            start_ = kq417sim::GetCounters();
            ASSERT_EQ(UpdateFlash(Job(), image.data(), n, false, &report), kResultOk);
            EXPECT_TRUE(report.flashSkipped);
            // A whole-chip image costs one read; a shorter one reads the rest
            // of the flash too, to see that it is erased.
            if (n == kMcuList[mcu].flashBytes) {
                EXPECT_LT(MsSince(), 0.5 * fresh);
            }
            EXPECT_EQ(Chip().flash, flash);

            ASSERT_EQ(UpdateFlash(Job(), image.data(), n, true, &report), kResultOk);
            EXPECT_FALSE(report.flashSkipped) << "rewrite";

            Bytes other = image;
            other[n - 1] ^= 0x01;
            ASSERT_EQ(UpdateFlash(Job(), other.data(), n, false, &report), kResultOk);
            EXPECT_FALSE(report.flashSkipped) << "the last byte differs";
            EXPECT_EQ(Chip().flash[n - 1], other[n - 1]);
        }
    }
}

// "Held already" means the chip holds what a chip erase and a write would
// leave, on the whole flash: a file that is only the start of what the chip
// holds is written (the old bytes after it erased), and on the ATmega2560 the
// upper 128 KiB are read from the upper segment, not again from the lower.
TEST_F(Update, FlashHeldAlreadyMeansTheWholeChip) {
    struct Case {
        const char* model;
        uint32_t fileBytes; // the file: the chip's first fileBytes
        bool upperDiffers;  // ATmega2560: the chip holds A and X, the file A and A
    };
    const Case cases[] = {
        {"ATmega328P", 3000, false},
        {"MEGA16", 3000, false},
        {"ATmega2560", 262144, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const McuInfo* row = FindMcuByName(c.model);
        ASSERT_NE(row, nullptr);
        for (int fast : {0, 1}) {
            SCOPED_TRACE(fast ? "hardware stream" : "bit-banged");
            Ready(row, fast);
            const uint32_t size = row->flashBytes;
            kq417sim::TargetMemories m = Chip();
            Bytes file;
            if (c.upperDiffers) {
                const Bytes a = PatternBytes(size / 2, 3), x = PatternBytes(size / 2, 7);
                std::copy(a.begin(), a.end(), m.flash.begin());
                std::copy(x.begin(), x.end(), m.flash.begin() + size / 2);
                file = a;
                file.insert(file.end(), a.begin(), a.end());
            } else {
                const Bytes old = PatternBytes(size - 100, 5);
                std::copy(old.begin(), old.end(), m.flash.begin());
                file.assign(old.begin(), old.begin() + c.fileBytes);
            }
            ASSERT_TRUE(kq417sim::WriteTarget(0, m));
            UpdateReport report;
            ASSERT_EQ(UpdateFlash(Job(), file.data(), c.fileBytes, false, &report), kResultOk);
            EXPECT_FALSE(report.flashSkipped);
            Bytes expected(size, 0xFF);
            std::copy(file.begin(), file.end(), expected.begin());
            EXPECT_TRUE(Chip().flash == expected) << "the chip holds erase + write's result";
            ASSERT_EQ(UpdateFlash(Job(), file.data(), c.fileBytes, false, &report), kResultOk);
            EXPECT_TRUE(report.flashSkipped) << "then it holds the file";
        }
    }
}

} // namespace

namespace {

// A few bytes at an address (a serial number): the rest of the EEPROM stays,
// also across a page boundary of the page-mode models.
TEST_F(Update, BytesAtAnAddress) {
    for (int32_t mcu : {kMega16, kMega168}) {
        SCOPED_TRACE(kMcuList[mcu].name);
        const Bytes old = PatternBytes(512, 8);
        Ready(mcu, 1, old);
        const uint8_t serial[3] = {static_cast<uint8_t>(~old[0x1F3]), old[0x1F4],
                                   static_cast<uint8_t>(~old[0x1F5])};
        UpdateReport report;
        ASSERT_EQ(UpdateEeprom(Job(), serial, 3, false, &report, 0x1F3), kResultOk);
        Bytes expected = old;
        std::copy(serial, serial + 3, expected.begin() + 0x1F3);
        EXPECT_EQ(Chip().eeprom, expected);
        EXPECT_EQ(WritesSince(), 2u);
        EXPECT_EQ(UpdateEeprom(Job(), serial, 3, false, &report, 510), kResultTooLarge);
    }
}

} // namespace
