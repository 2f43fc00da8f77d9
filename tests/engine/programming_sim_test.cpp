// Flash and EEPROM programming, fuse and lock bytes on the simulated targets:
// round trips on every model, the bridge traffic of reference jobs, failures,
// stops and the waits.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "catalogue_pairs.h"
#include "config_bytes.h"
#include "identify.h"
#include "mcu_catalogue.h"
#include "program_image.h"
#include "programming.h"
#include "progress_log.h"
#include "sim_fixture.h"
#include "targets.h"
#include "mcu_rows.h"

namespace {

using kq417sim::Function;

std::string ModelWord(int32_t mcu) {
    return SimulatorModelName(mcu);
}

class SimProgramming : public SimBridge {
  protected:
    void SetUp() override {
        // The base fixture is set up first and torn down last, so the simulated bridge exists for
        // as long as the progress log and the job flags are in use.
        SimBridge::SetUp();
        g_stopFlag = 0;
        // Installed without a call counter, so events read "range" here, with no "@" and number
        // behind them.
        progress_log::Install();
    }
    void TearDown() override {
        progress_log::Uninstall();
        g_stopFlag = 0;
        g_fastSerialMode = 0;
        SimBridge::TearDown();
    }
    // Bridge 0 with the model's target (and further scenario lines),
    // identified and in programming mode; the counters and the progress
    // record start after that.
    void Ready(int32_t mcu, const std::string& extra = "", const std::string& global = "") {
        // The target line comes first and the extra lines follow it, while the global text is
        // handed over separately. Ready leaves the fast serial mode as it is, so tests that depend
        // on it set it themselves.
        Attach("target " + ModelWord(mcu) + "\n" + extra, 0x30, global);
        g_mcuIndex = mcu;
        // A failed ASSERT leaves only Ready, not the calling test, which would then go on with the
        // snapshot of an earlier Ready.
        ASSERT_EQ(IdentifyMcu(), kResultOk);
        // Taken after identification, whose calls and waits would otherwise be counted as part of
        // the job.
        start_ = kq417sim::GetCounters();
        g_stopFlag = 0;
        progress_log::Install();
    }
    // Counters since Ready.
    uint64_t Since(Function function) const {
        // Counters only run upwards between Ready and this point, so the unsigned difference is
        // the job's own share.
        return kq417sim::GetCounters().of(function) - start_.of(function);
    }
    uint64_t CallsSince() const { return kq417sim::GetCounters().calls - start_.calls; }
    uint64_t HostWaitMsSince() const {
        // Nanoseconds are cut down to whole milliseconds after subtracting, so there is one
        // rounding and not two.
        return (kq417sim::GetCounters().hostWaitNs - start_.hostWaitNs) / 1000000;
    }
    static kq417sim::TargetMemories Chip() {
        kq417sim::TargetMemories m;
        // Hands back a copy of the memories as they are now; later writes do not change it, which
        // lets a test keep a state from before the job.
        EXPECT_TRUE(kq417sim::ReadTarget(0, m));
        return m;
    }

    kq417sim::Counters start_;
};

// Every model, bit-banged and in fast serial mode (the AT89S5x ignore it),
// one test each so that they run side by side.
class FlashRoundTrip : public SimProgramming,
                       public ::testing::WithParamInterface<std::tuple<int32_t, int>> {};

TEST_P(FlashRoundTrip, ChipHoldsTheImage) {
    const int32_t mcu = std::get<0>(GetParam());
    const int fast = std::get<1>(GetParam());
    const McuInfo& model = kMcuList[mcu];
    // Not erased beforehand: the result must not merge with the old contents.
    Ready(mcu, "flash-fill 0x5A");
    g_fastSerialMode = fast;
    // The last page only partly filled, and one whole page erased.
    const uint32_t n = model.flashBytes - model.flashPageBytes / 2 - 1;
    // For MEGA8 the size is 8192 - 32 - 1 = 8159, which leaves 31 bytes in the last page, an odd
    // number that ends in the middle of a word. The seed differs for every model and mode.
    Bytes image = RandomImage(n, static_cast<uint32_t>(2 * mcu + fast));
    BlankPage(image, 1, model.flashPageBytes);
    ASSERT_EQ(ProgramFlash(image.data(), n), kResultOk);
    // The whole flash is compared, not just the image: the erased page and everything past n must
    // read 0xFF, which the 0x5A filling would spoil if the erase had not worked.
    EXPECT_EQ(Chip().flash, Programmed(image, n, model.flashBytes));
    // The AT89S5x have no hardware stream path, so the mode must leave no trace in their traffic.
    // On the other models a second WriteRead would mean that a page fell back to bit-banging.
    if (IsAt89Index(mcu) || !fast) {
        EXPECT_EQ(Since(Function::StreamSPI4), 0u);
    } else {
        EXPECT_EQ(Since(Function::WriteRead), 1u) << "only the chip erase bit-banged";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryModel, FlashRoundTrip,
                         ::testing::Combine(::testing::Range(1, kMcuCount),
                                            ::testing::Values(0, 1)),
                         [](const ::testing::TestParamInfo<std::tuple<int32_t, int>>& info) {
                             // The suffix keeps the two tests of a model apart, since
                             // parameterised test names must be unique. Range starts at 1, which
                             // leaves out the automatic entry, for which there is no chip to
                             // simulate.
                             return std::string(kMcuList[std::get<0>(info.param)].name) +
                                    (std::get<1>(info.param) ? "_fast" : "_bitbanged");
                         });

TEST_F(SimProgramming, EepromRoundTripOnEveryModelBitBangedAndFast) {
    for (int32_t mcu = 1; mcu <= kMcuLastAvr; ++mcu) {
        for (int fast : {0, 1}) {
            const McuInfo& model = kMcuList[mcu];
            SCOPED_TRACE(std::string(model.name) + (fast ? " fast" : " bit-banged"));
            // A fresh target for each pass. The filling makes a byte that was never written stand
            // out, and shows that old contents are replaced without a chip erase.
            Ready(mcu, "eeprom-fill 0x5A");
            g_fastSerialMode = fast;
            const uint32_t n = model.eepromBytes;
            const Bytes image = RandomImage(n, static_cast<uint32_t>(100 + 2 * mcu + fast));
            ASSERT_EQ(ProgramEeprom(image.data(), n), kResultOk);
            EXPECT_EQ(Chip().eeprom, Bytes(image.begin(), image.begin() + n));
            // One write and one verifying read for each byte. Only the writes are followed by a
            // wait, so the total is 20 ms a byte and not 40.
            EXPECT_EQ(Since(fast ? Function::StreamSPI4 : Function::WriteRead), 2u * n)
                << "one call per instruction";
            EXPECT_EQ(HostWaitMsSince(), 20u * n);
        }
    }
}

// Reference jobs: the number of library calls of each kind, the bytes they
// move and the host waits. The page write here completes within one bridge
// call, so every page is polled exactly once.
TEST_F(SimProgramming, BridgeTrafficOfReferenceJobs) {
    struct Job {
        const char* name;
        int32_t mcu;
        int fast;
        bool eeprom;
        uint32_t n;
        uint64_t writeData, writeRead, spi;
        uint64_t streamBytes, spiBytes, waitMs;
    };
    // A bit-banged ATmega instruction costs 256 stream bytes, and a hardware stream four bytes an
    // instruction. An AT89S52 page costs 4096 + 4096 + 64 for writing and as much again for
    // reading, hence the factor of 64 for 32 pages.
    const Job jobs[] = {
        // Erase; per page 64 loads, the write and one poll; 64 reads per page.
        {"MEGA8 flash 8 KiB bit-banged", kMega8, 0, false, 8192, 0, 1 + 128 * 66 + 128 * 64, 0,
         256ull * (1 + 128 * 66 + 128 * 64), 0, 50},
        // Erase bit-banged; per page loads, write and poll; one call per page to verify.
        {"MEGA16 flash 16 KiB fast", kMega16, 1, false, 16384, 0, 1, 128 * 3 + 128, 256,
         128ull * (512 + 4 + 4) + 128ull * 512, 50},
        {"MEGA128 flash 128 KiB fast", kMega128, 1, false, 131072, 0, 1, 512 * 3 + 512, 256,
         512ull * (1024 + 4 + 4) + 512ull * 1024, 50},
        {"MEGA16 flash 300 bytes fast", kMega16, 1, false, 300, 0, 1, 3 * 3 + 3, 256,
         3ull * (512 + 8) + 3ull * 512, 50},
        // Erase in one write; per page three writes of 128, 128 and 2 packets, then
        // three write-reads of 2 + 126, 128 and 2 slots.
        {"AT89S52 flash 8 KiB", kMcuAt89S52, 0, false, 8192, 1 + 32 * 3, 32 * 3, 0,
         128 + 64ull * (4096 + 4096 + 64), 0, 500},
        {"AT89S52 flash, fast serial mode on", kMcuAt89S52, 1, false, 300, 1 + 2 * 3, 2 * 3, 0,
         128 + 4ull * (4096 + 4096 + 64), 0, 500},
        {"MEGA8 EEPROM 512 bytes bit-banged", kMega8, 0, true, 512, 0, 1024, 0, 256ull * 1024, 0,
         20 * 512},
        {"MEGA8 EEPROM 512 bytes fast", kMega8, 1, true, 512, 0, 0, 1024, 0, 4ull * 1024, 20 * 512},
    };
    for (const Job& job : jobs) {
        SCOPED_TRACE(job.name);
        // A page write of 0.5 ms. A longer one would add polls and make the call counts depend on
        // time.
        Ready(job.mcu, "timing page-us 500");
        g_fastSerialMode = job.fast;
        const Bytes image = RandomImage(job.n, 7);
        ASSERT_EQ(job.eeprom ? ProgramEeprom(image.data(), job.n)
                             : ProgramFlash(image.data(), job.n),
                  kResultOk);
        EXPECT_EQ(Since(Function::WriteData), job.writeData);
        EXPECT_EQ(Since(Function::WriteRead), job.writeRead);
        EXPECT_EQ(Since(Function::StreamSPI4), job.spi);
        // The sum must give all calls, so a kind that is not listed in the table, such as an extra
        // status query, would be noticed too.
        EXPECT_EQ(CallsSince(), job.writeData + job.writeRead + job.spi) << "no other call";
        const kq417sim::Counters now = kq417sim::GetCounters();
        EXPECT_EQ(now.streamBytes - start_.streamBytes, job.streamBytes);
        EXPECT_EQ(now.spiBytes - start_.spiBytes, job.spiBytes);
        EXPECT_EQ(HostWaitMsSince(), job.waitMs);
    }
}

TEST_F(SimProgramming, BridgeTrafficOfConfigurationReadsAndWrites) {
    struct Job {
        const char* name;
        int32_t mcu;
        std::function<EngineResult()> run;
        uint64_t writeData, writeRead, waitMs;
    };
    MegaConfig config{};
    int32_t mode = 0;
    // MEGA8 has three configuration bytes, MEGA128 and MEGA168 four, with 20 ms after each one
    // written: 60 and 80 ms. Lock mode 3 takes four instructions of 5 ms each.
    const Job jobs[] = {
        {"MEGA8 read", kMega8, [&] { return ReadMegaConfig(0, kMega8, &config); }, 0, 3, 0},
        {"MEGA128 read", kMega128, [&] { return ReadMegaConfig(0, kMega128, &config); }, 0, 4, 0},
        {"MEGA8 write", kMega8, [&] { return WriteMegaConfig(0, kMega8, config, nullptr); }, 0, 3,
         60},
        {"MEGA168 write", kMega168, [&] { return WriteMegaConfig(0, kMega168, config, nullptr); },
         0, 4, 80},
        {"AT89S52 lock read", kMcuAt89S52, [&] { return ReadAt89Lock(0, &mode); }, 0, 1, 0},
        {"AT89S52 lock mode 3", kMcuAt89S52, [&] { return WriteAt89Lock(0, 3); }, 4, 0, 20},
    };
    for (const Job& job : jobs) {
        SCOPED_TRACE(job.name);
        // All ones mean unprogrammed fuse and lock bits, so the write jobs do not lock the chip.
        // The lambdas hold config by reference and see these values when they run.
        std::memset(&config, 0xFF, sizeof(config));
        g_fastSerialMode = 1; // never used by these operations
        Ready(job.mcu);
        ASSERT_EQ(job.run(), kResultOk);
        EXPECT_EQ(Since(Function::WriteData), job.writeData);
        EXPECT_EQ(Since(Function::WriteRead), job.writeRead);
        EXPECT_EQ(CallsSince(), job.writeData + job.writeRead) << "no other call";
        EXPECT_EQ(HostWaitMsSince(), job.waitMs);
    }
}

// A job's calls after identification, run once; then once more for each of
// them failing: the job returns kResultTransferFailed at once, sending nothing after it.
TEST_F(SimProgramming, AFailedCallEndsEveryJobAtOnce) {
    struct Job {
        const char* name;
        int32_t mcu;
        int fast;
        std::function<EngineResult()> run;
    };
    // Static, so the lambdas can use it without capturing it. It is read only, and every run of a
    // job therefore sends the same bytes.
    static const Bytes image = RandomImage(300, 11);
    MegaConfig config{};
    MegaByte failed = kMegaByteCount;
    int32_t mode = 0;
    const Job jobs[] = {
        {"MEGA8 flash bit-banged", kMega8, 0, [] { return ProgramFlash(image.data(), 100); }},
        {"MEGA16 flash fast", kMega16, 1, [] { return ProgramFlash(image.data(), 300); }},
        {"AT89S52 flash", kMcuAt89S52, 0, [] { return ProgramFlash(image.data(), 300); }},
        {"MEGA8 EEPROM bit-banged", kMega8, 0, [] { return ProgramEeprom(image.data(), 3); }},
        {"MEGA8 EEPROM fast", kMega8, 1, [] { return ProgramEeprom(image.data(), 3); }},
        {"MEGA128 configuration read", kMega128, 0,
         [&] { return ReadMegaConfig(0, kMega128, &config); }},
        {"MEGA128 configuration write", kMega128, 0,
         [&] { return WriteMegaConfig(0, kMega128, config, &failed); }},
        {"AT89S52 lock read", kMcuAt89S52, 0, [&] { return ReadAt89Lock(0, &mode); }},
        {"AT89S52 lock write", kMcuAt89S52, 0, [] { return WriteAt89Lock(0, 3); }},
    };
    for (const Job& job : jobs) {
        // The short page write gives one poll per page in every run. A varying number of polls
        // would make the same call number mean another step in the runs that follow.
        Ready(job.mcu, "timing page-us 500");
        g_fastSerialMode = job.fast;
        ASSERT_EQ(job.run(), kResultOk) << job.name;
        const uint64_t calls = CallsSince();
        // Copied because the Ready calls in the loop overwrite start_. The simulator counts from
        // the first call of identification: if that took 6 calls, the job's first call would fail
        // as number 7.
        const uint64_t identification = start_.calls;
        for (uint64_t failing = 1; failing <= calls; ++failing) {
            SCOPED_TRACE(std::string(job.name) + ", failing call " + std::to_string(failing));
            Ready(job.mcu, "timing page-us 500",
                  "fail-call " + std::to_string(identification + failing));
            g_fastSerialMode = job.fast;
            EXPECT_EQ(job.run(), kResultTransferFailed);
            // Equal to the number of the failing call, so neither a retry nor a closing call
            // follows it.
            EXPECT_EQ(CallsSince(), failing);
        }
    }
}

TEST_F(SimProgramming, APageWriteThatNeverCompletesIsPolled101Times) {
    for (int fast : {0, 1}) {
        SCOPED_TRACE(fast ? "fast" : "bit-banged");
        Ready(kMega8, "page-write-hangs");
        g_fastSerialMode = fast;
        // One page of MEGA8, so the count holds the polls of a single page; a second page after
        // the failed one would add to it.
        const Bytes image = RandomImage(64, 5);
        EXPECT_EQ(ProgramFlash(image.data(), 64), kResultVerifyFailed);
        // Erase, the loads (one call each bit-banged, one in all fast), the write, 101 polls.
        if (fast) {
            EXPECT_EQ(Since(Function::WriteRead), 1u);
            EXPECT_EQ(Since(Function::StreamSPI4), 1u + 1u + 101u);
        } else {
            EXPECT_EQ(Since(Function::WriteRead), 1u + 64u + 1u + 101u);
        }
        EXPECT_EQ(progress_log::Events(), (std::vector<std::string>{"range"})) << "no verification";
    }
}

// Polling follows the chip: with its real page write time it needs several reads.
TEST_F(SimProgramming, PollingWaitsForTheChip) {
    Ready(kMega8, "timing page-us 20000");
    const Bytes image = RandomImage(128, 3);
    ASSERT_EQ(ProgramFlash(image.data(), 128), kResultOk);
    // Each 66 includes 64 loads, the write and the first poll, so what remains are the reads
    // beyond the first for both pages. Between 10 and 20 more per page mean reads of roughly 1 to
    // 2 ms against a write of 20 ms.
    const uint64_t polls = Since(Function::WriteRead) - (1 + 2 * 66 + 2 * 64);
    EXPECT_GE(polls, 2u * 10) << "a 20 ms write outlasts ten bit-banged reads";
    EXPECT_LE(polls, 2u * 20);
    EXPECT_EQ(Chip().flash, Programmed(image, 128, 8192));
}

TEST_F(SimProgramming, ADifferenceAnywhereInAPageFailsVerification) {
    struct Case {
        int32_t mcu;
        bool eeprom;
        uint32_t address; // of the cell whose bit 0 stays 0
        uint32_t n;
    };
    // The first and last byte of a page and of the image: 63 and 127 end the 64-byte pages of
    // MEGA8, 255 and 511 the 256-byte pages of AT89S52, and 39 the EEPROM image.
    const Case cases[] = {
        {kMega8, false, 0, 128},        {kMega8, false, 63, 128},
        {kMega8, false, 127, 128},      {kMcuAt89S52, false, 0, 512},
        {kMcuAt89S52, false, 255, 512}, {kMcuAt89S52, false, 511, 512},
        {kMega8, true, 0, 40},          {kMega8, true, 39, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kMcuList[c.mcu].name) + (c.eeprom ? " EEPROM " : " flash ") +
                     std::to_string(c.address));
        Ready(c.mcu, std::string("stuck ") + (c.eeprom ? "eeprom " : "flash ") +
                         std::to_string(c.address) + " 0x01 0x00");
        Bytes image = RandomImage(c.n, c.address);
        // The image must ask for a 1 in the stuck bit. With a random 0 there the chip would hold
        // the right value and nothing would differ.
        image[c.address] |= 0x01;
        EXPECT_EQ(c.eeprom ? ProgramEeprom(image.data(), c.n) : ProgramFlash(image.data(), c.n),
                  kResultVerifyFailed);
        const auto& events = progress_log::Events();
        // Verification started exactly once, so the failure comes from comparing the contents and
        // not from a poll that gave up.
        EXPECT_EQ(std::count(events.begin(), events.end(), progress_log::kVerifyStatus), 1);
        EXPECT_EQ(events.back().rfind("+1023", 0), std::string::npos) << "no final advance";
    }
}

// The stop flag raised as the bar advances before a page (or a 16-byte unit).
TEST_F(SimProgramming, TheStopFlagIsSeenBetweenPagesAndAfterEveryEepromByte) {
    struct Case {
        const char* name;
        int32_t mcu;
        bool eeprom;
        uint32_t n;
        int stopAtAdvance;
        EngineResult result;
        uint32_t written; // bytes of the image in the chip afterwards
        bool verifies;    // verification started
    };
    // Flash jobs look at the flag between two pages, so the page in hand is finished and a
    // one-page image never sees it. Stopping at the last page written shows only inside
    // verification. EEPROM jobs also look after their last byte, so even a fully verified image
    // ends as kResultStopped.
    const Case cases[] = {
        {"MEGA128, first of two pages", kMega128, false, 512, 1, kResultStopped, 256, false},
        {"MEGA128, last page", kMega128, false, 512, 2, kResultStopped, 512, true},
        {"MEGA128, first page verified", kMega128, false, 512, 3, kResultStopped, 512, true},
        {"MEGA128, last page verified", kMega128, false, 512, 4, kResultOk, 512, true},
        {"MEGA128, one-page image", kMega128, false, 256, 1, kResultOk, 256, true},
        {"AT89S52, first of two pages", kMcuAt89S52, false, 512, 1, kResultStopped, 256, false},
        {"AT89S52, last page", kMcuAt89S52, false, 512, 2, kResultStopped, 512, true},
        {"AT89S52, last page verified", kMcuAt89S52, false, 512, 4, kResultOk, 512, true},
        {"AT89S52, one-page image", kMcuAt89S52, false, 200, 1, kResultOk, 200, true},
        {"EEPROM, byte 15 of 32", kMega8, true, 32, 1, kResultStopped, 16, false},
        {"EEPROM, last byte", kMega8, true, 16, 1, kResultStopped, 16, false},
        {"EEPROM, last byte verified", kMega8, true, 16, 2, kResultStopped, 16, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ready(c.mcu, "eeprom-fill 0x5A");
        // Set after Ready, which installs the progress log anew. With two pages, advances 1 and 2
        // belong to writing and 3 and 4 to verification.
        progress_log::StopAtAdvance(c.stopAtAdvance);
        const Bytes image = RandomImage(c.n, 9);
        EXPECT_EQ(c.eeprom ? ProgramEeprom(image.data(), c.n) : ProgramFlash(image.data(), c.n),
                  c.result);
        const Bytes& memory = c.eeprom ? Chip().eeprom : Chip().flash;
        EXPECT_TRUE(std::equal(image.begin(), image.begin() + c.written, memory.begin()));
        // What the untouched rest must hold: flash was erased at the start of the job, while
        // EEPROM is not erased and keeps its filling.
        const uint8_t old = c.eeprom ? 0x5A : 0xFF;
        EXPECT_EQ(std::count(memory.begin() + c.written, memory.end(), old),
                  static_cast<long>(memory.size() - c.written));
        const auto& events = progress_log::Events();
        EXPECT_EQ(std::count(events.begin(), events.end(), progress_log::kVerifyStatus),
                  c.verifies ? 1 : 0);
    }
}

// Box states as a user might leave them, the bytes composed from them written
// and read back, on every model (the extended fuse byte of MEGA64 and
// MEGA168 included). SPIEN keeps its value and the chip's unused bits read 1.
TEST_F(SimProgramming, ConfigurationRoundTripOnEveryModel) {
    for (int32_t mcu = 1; mcu <= kMcuLastAvr; ++mcu) {
        SCOPED_TRACE(kMcuList[mcu].name);
        Ready(mcu);
        const kq417sim::TargetMemories before = Chip();
        // The extended fuse bits the model implements. Zero means the model has no such byte,
        // which must then not be marked as read.
        const uint8_t extMask = SimulatorModel(mcu)->extMask;

        MegaConfig read{};
        ASSERT_EQ(ReadMegaConfig(0, mcu, &read), kResultOk);
        EXPECT_TRUE(read.read[kMegaLock] && read.read[kMegaHighFuse] && read.read[kMegaLowFuse]);
        EXPECT_EQ(read.read[kMegaExtFuse], extMask != 0);
        EXPECT_EQ(read.value[kMegaLock], before.lock);
        EXPECT_EQ(read.value[kMegaHighFuse], before.highFuse);
        EXPECT_EQ(read.value[kMegaLowFuse], before.lowFuse);
        if (extMask) {
            EXPECT_EQ(read.value[kMegaExtFuse], before.extFuse);
        }

        bool checked[kConfigBoxCount];
        // Since 7 leaves 1 when divided by 3, every third box is ticked, and the starting box
        // moves with the model: boxes 2, 5, 8 and so on for model 1.
        for (int i = 0; i < kConfigBoxCount; ++i)
            checked[i] = (i * 7 + mcu) % 3 == 0;
        const MegaConfig written = ComposeMegaConfig(checked);
        MegaByte failed = kMegaByteCount;
        ASSERT_EQ(WriteMegaConfig(0, mcu, written, &failed), kResultOk);
        // The start value is still there, so a write without a failure names no byte.
        EXPECT_EQ(failed, kMegaByteCount);

        MegaConfig again{};
        uint8_t differing[kMegaByteCount];
        // Passes although a bit the chip does not take may differ from what was written: bit 0x20
        // of the high fuse byte and the unused extended fuse bits are not held against it.
        ASSERT_EQ(VerifyMegaConfig(0, mcu, written, &again, differing), kResultOk)
            << "a chip that took the write verifies";
        EXPECT_EQ(again.value[kMegaLock], written.value[kMegaLock]);
        EXPECT_EQ(again.value[kMegaLowFuse], written.value[kMegaLowFuse]);
        // Bit 0x20 is SPIEN and comes from the chip's earlier value, the other seven from the
        // write. Writing 0xE9 over 0xD9 gives 0xC9.
        EXPECT_EQ(again.value[kMegaHighFuse],
                  (written.value[kMegaHighFuse] & ~0x20) | (before.highFuse & 0x20));
        if (extMask) {
            // Unimplemented bits read 1: with a mask of 0x07, a written 0x02 reads back as 0xFA.
            // The cast is needed because ~ works on an int and sets all the bits above the byte.
            EXPECT_EQ(again.value[kMegaExtFuse],
                      static_cast<uint8_t>(written.value[kMegaExtFuse] | ~extMask));
        }
    }
}

// Lock1 programmed together with new fuses: the fuses are written before the
// lock byte, while the chip still takes them.
TEST_F(SimProgramming, LockingInTheSameWriteKeepsTheNewFuses) {
    Ready(kMega8);
    MegaConfig config{};
    config.value[kMegaLock] = 0xFC; // Lock2 and Lock1
    config.value[kMegaExtFuse] = 0xFF;
    config.value[kMegaHighFuse] = 0xC9;
    config.value[kMegaLowFuse] = 0x3F;
    // If the lock byte went first, the chip would refuse the fuses that follow and keep its old
    // ones, while the call itself would still report success.
    ASSERT_EQ(WriteMegaConfig(0, kMega8, config, nullptr), kResultOk);
    const kq417sim::TargetMemories m = Chip();
    EXPECT_EQ(m.lock, 0xFC);
    EXPECT_EQ(m.highFuse, 0xC9);
    EXPECT_EQ(m.lowFuse, 0x3F);
}

// Chips that do not take what is written: the read-back after the write
// names the bits, with the model's one read of its bytes.
TEST_F(SimProgramming, TheReadBackNamesWhatTheChipDidNotTake) {
    struct Case {
        const char* name;
        int32_t mcu;
        const char* chip; // scenario lines
        MegaConfig written;
        uint8_t differing[kMegaByteCount]; // lock, ext, high, low
        uint64_t writeRead;                // the write and the read-back
    };
    // The expected bits are written XOR held. A locked MEGA8 keeps 0xD9 and 0xE1, so 0xC9 differs
    // in 0x10 and 0x3F in 0xDE. Lock bits held at 0xF0 against 0xFF give 0x0F.
    const Case cases[] = {
        {"plain write", kMega8, "", {{0xFF, 0xFF, 0xC9, 0x3F}, {}}, {0, 0, 0, 0}, 3 + 3},
        {"fuses asked of a chip in lock mode 3",
         kMega8,
         "fuses lock 0xFC",
         {{0xFC, 0xFF, 0xC9, 0x3F}, {}},
         {0, 0, 0x10, 0xDE},
         3 + 3},
        {"lock bits asked back to unprogrammed",
         kMega16,
         "fuses lock 0xF0 low 0xE1 high 0x99",
         {{0xFF, 0xFF, 0x99, 0xE1}, {}},
         {0x0F, 0, 0, 0},
         3 + 3},
        {"a stuck low fuse bit",
         kMega88,
         "stuck low 0x80 0x80",
         {{0xFF, 0xF9, 0xDF, 0x62}, {}},
         {0, 0, 0, 0x80},
         4 + 4},
        {"a stuck extended fuse bit",
         kMega128,
         "stuck ext 0x02 0x00",
         {{0xFF, 0xFF, 0x99, 0xE1}, {}},
         {0, 0x02, 0, 0},
         4 + 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ready(c.mcu, c.chip);
        // Writing reports transfer failures only. That the chip ignored a byte becomes visible in
        // the read-back, so this succeeds in every case.
        ASSERT_EQ(WriteMegaConfig(0, c.mcu, c.written, nullptr), kResultOk);
        MegaConfig readBack{};
        uint8_t differing[kMegaByteCount];
        const bool same = c.differing[0] == 0 && c.differing[1] == 0 && c.differing[2] == 0 &&
                          c.differing[3] == 0;
        EXPECT_EQ(VerifyMegaConfig(0, c.mcu, c.written, &readBack, differing),
                  same ? kResultOk : kResultVerifyFailed);
        for (int byte = 0; byte < kMegaByteCount; ++byte)
            EXPECT_EQ(differing[byte], c.differing[byte]) << byte;
        const kq417sim::TargetMemories chip = Chip();
        EXPECT_EQ(readBack.value[kMegaLock], chip.lock);
        EXPECT_EQ(readBack.value[kMegaLowFuse], chip.lowFuse);
        EXPECT_EQ(Since(Function::WriteRead), c.writeRead);
        EXPECT_EQ(CallsSince(), c.writeRead) << "no other call";
    }

    // A read-back that fails is a transfer failure; the bytes before it are kept.
    Ready(kMega8, "", "fail-from KQ417WriteRead 9");
    const MegaConfig written = {{0xFF, 0xFF, 0xD9, 0xE1}, {}};
    // The three writes and the lock read after them still work; the ninth WriteRead is the high
    // fuse read. The four before these belong to identification, so the number has to follow if
    // that changes.
    ASSERT_EQ(WriteMegaConfig(0, kMega8, written, nullptr), kResultOk);
    MegaConfig readBack{};
    uint8_t differing[kMegaByteCount];
    EXPECT_EQ(VerifyMegaConfig(0, kMega8, written, &readBack, differing), kResultTransferFailed);
    EXPECT_TRUE(readBack.read[kMegaLock]);
    EXPECT_FALSE(readBack.read[kMegaHighFuse]);
}

// The lock mode only rises until a chip erase; a stuck lock bit keeps it lower.
TEST_F(SimProgramming, TheLockModeReadBackShowsWhatTheChipHolds) {
    // Writing a lower mode does not bring the chip down: 0x1C stays mode 3 after mode 1 is
    // written. With bit 0x10 stuck at 0, mode 3 leaves only 0x0C, which reads as mode 2.
    const struct {
        const char* chip;
        int32_t written, held;
    } cases[] = {{"", 2, 2},
                 {"fuses lock 0x1C", 1, 3},
                 {"fuses lock 0x0C", 0, 2},
                 {"stuck lock 0x10 0x00", 3, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + ", mode " + std::to_string(c.written));
        Ready(kMcuAt89S52, c.chip);
        ASSERT_EQ(WriteAt89Lock(0, c.written), kResultOk);
        int32_t held = -1;
        // Success needs the same mode, not merely one at least as high: a chip that holds 3 when 1
        // was written is reported as different. The held mode is stored in both cases.
        EXPECT_EQ(VerifyAt89Lock(0, c.written, &held),
                  c.held == c.written ? kResultOk : kResultVerifyFailed);
        EXPECT_EQ(held, c.held);
        EXPECT_EQ(Since(Function::WriteRead), 1u) << "one read";
    }
}

TEST_F(SimProgramming, At89LockModesRoundTrip) {
    for (int32_t model : {kMcuAt89S51, kMcuAt89S52}) {
        for (int32_t mode = 0; mode < kAt89LockModeCount; ++mode) {
            SCOPED_TRACE(std::string(kMcuList[model].name) + " mode " + std::to_string(mode));
            // A new chip for each mode, because an earlier higher mode would otherwise remain and
            // hide the one being written.
            Ready(model);
            int32_t read = -1;
            ASSERT_EQ(ReadAt89Lock(0, &read), kResultOk);
            EXPECT_EQ(read, 0) << "erased chip";
            ASSERT_EQ(WriteAt89Lock(0, mode), kResultOk);
            // One instruction per step up to the mode: 5 ms for mode 0, 20 ms for mode 3. The read
            // made before the write is counted here as well and adds no wait.
            EXPECT_EQ(HostWaitMsSince(), 5u * (mode + 1));
            ASSERT_EQ(ReadAt89Lock(0, &read), kResultOk);
            EXPECT_EQ(read, mode);
        }
    }
}

// The fast serial mode switched while the job runs: each page and each
// transfer takes the path the mode gives at that moment.
TEST_F(SimProgramming, TheFastSerialModeMayChangeBetweenPages) {
    for (bool eeprom : {false, true}) {
        SCOPED_TRACE(eeprom ? "EEPROM" : "flash");
        Ready(kMega16, "eeprom-fill 0x5A");
        // Set after Ready, which installs the log anew. Odd advances switch the fast mode on and
        // even ones off, so writing and verification both meet changes in the middle of the job.
        progress_log::OnAdvance([](int nth) { g_fastSerialMode = nth % 2; });
        const uint32_t n = eeprom ? 512 : 16384;
        const Bytes image = RandomImage(n, 21);
        ASSERT_EQ(eeprom ? ProgramEeprom(image.data(), n) : ProgramFlash(image.data(), n),
                  kResultOk);
        const Bytes& memory = eeprom ? Chip().eeprom : Chip().flash;
        EXPECT_EQ(memory, Bytes(image.begin(), image.begin() + n));
        EXPECT_GT(Since(Function::StreamSPI4), 0u);
        // The chip erase of a flash job is one WriteRead in either mode, so only a second one
        // proves that pages were bit-banged too. An EEPROM job has no erase, and a single one is
        // enough.
        EXPECT_GT(Since(Function::WriteRead), eeprom ? 0u : 1u);
    }
}

} // namespace
