// Engine operations on an explicit job: a second bridge, catalogue rows of
// the caller's own, its own progress sink, stop request and transfer path,
// with MORVANE's process-wide values neither read nor written.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "engine_job.h"
#include "engine_state.h"
#include "host_wait.h"
#include "identify.h"
#include "mcu_catalogue.h"
#include "mcu_rows.h"
#include "memory_read.h"
#include "program_image.h"
#include "programming.h"
#include "progress_log.h"
#include "sim.h"

namespace {

using kq417sim::Function;

constexpr uint32_t kJobBridge = 3;

// A sink that records like the port's log and may request a stop at the nth advance.
struct Recorder {
    std::vector<std::string> events;
    int advances = 0;
    int stopAt = 0;
    std::atomic<int32_t> stop{0};
    ProgressSink sink{
        this,
        [](void*, ProgressRange* range) {
            *range = {100, 100 + kProgressSpan};
        },
        [](void* self, int32_t position) {
            static_cast<Recorder*>(self)->events.push_back("position " + std::to_string(position));
        },
        [](void* self, int32_t step) {
            Recorder& recorder = *static_cast<Recorder*>(self);
            recorder.events.push_back("+" + std::to_string(step));
            if (++recorder.advances == recorder.stopAt) recorder.stop = 1;
        },
        [](void* self, const char* text) {
            static_cast<Recorder*>(self)->events.push_back(std::string("status ") + text);
        },
    };
};

class EngineJobTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetSleepHandler(&kq417sim::HostWait);
        std::string error;
        ASSERT_TRUE(kq417sim::Configure("clock modelled\n"
                                        "bridge 0 version 0x30\ntarget atmega8\n"
                                        "bridge 3 version 0x30\ntarget atmega16\n",
                                        &error))
            << error;
        ASSERT_TRUE(kq417sim::OpenForTest(0));
        ASSERT_TRUE(kq417sim::OpenForTest(kJobBridge));
        // MORVANE's values name the other bridge and model, and ask for the
        // hardware stream and a stop: a job must go by its own.
        g_deviceIndex = 0;
        g_mcuIndex = kMega8;
        g_fastSerialMode = 1;
        g_stopFlag = 1;
        progress_log::Install();
        // MEGA16's facts under a name of its own, at an address outside the list.
        own_[0] = kMcuList[kMega8];
        own_[1] = kMcuList[kMega16];
        own_[1].name = "OWN16";
        job_ = {kJobBridge, nullptr, &fast_, &recorder_.stop, &recorder_.sink};
    }
    void TearDown() override {
        EXPECT_EQ(g_deviceIndex.load(), 0);
        EXPECT_EQ(g_mcuIndex.load(), kMega8);
        EXPECT_TRUE(progress_log::Events().empty()) << "MORVANE's port was used";
        progress_log::Uninstall();
        g_fastSerialMode = 0;
        g_stopFlag = 0;
        SetSleepHandler(nullptr);
        for (const std::string& violation : kq417sim::Violations())
            ADD_FAILURE() << violation;
    }
    void Identify() {
        const McuInfo* found = nullptr;
        ASSERT_EQ(IdentifyMcu(job_, own_, 2, &found), kResultOk);
        ASSERT_EQ(found, &own_[1]);
        job_.model = found;
    }
    static uint64_t Calls(Function function) { return kq417sim::GetCounters().of(function); }

    McuInfo own_[2];
    std::atomic<int32_t> fast_{0};
    Recorder recorder_;
    EngineJob job_{};
};

TEST_F(EngineJobTest, DetectsAmongTheCallersRows) {
    Identify();
    // A model of the caller's own is checked by its signature.
    const McuInfo* found = nullptr;
    job_.model = &own_[0];
    EXPECT_EQ(IdentifyMcu(job_, own_, 2, &found), kResultWrongModel);
    // Rows without the chip's signature detect nothing.
    job_.model = nullptr;
    EXPECT_EQ(IdentifyMcu(job_, own_, 1, &found), kResultUnsupported);
    EXPECT_EQ(found, nullptr);
}

TEST_F(EngineJobTest, ProgramsAndReadsTheSecondBridge) {
    Identify();
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "hardware stream" : "bit-banged");
        fast_ = fast ? 1 : 0;
        const uint64_t streamCalls = Calls(Function::StreamSPI4);
        const uint32_t n = 1000;
        const Bytes image = RandomImage(n, fast ? 7 : 8);
        recorder_.events.clear();
        ASSERT_EQ(ProgramFlash(job_, image.data(), n), kResultOk);
        EXPECT_EQ(recorder_.events.front(), "+256");
        EXPECT_EQ(recorder_.events.back(), "+1023");
        EXPECT_NE(std::find(recorder_.events.begin(), recorder_.events.end(), "position 100"),
                  recorder_.events.end())
            << "verification starts at the sink's lower limit";
        Bytes back(n);
        ASSERT_EQ(ReadFlash(job_, back.data(), n), kResultOk);
        EXPECT_EQ(back, Bytes(image.begin(), image.begin() + n));
        EXPECT_EQ(recorder_.events.back(), "position " + std::to_string(100 + kProgressSpan));

        const Bytes data = RandomImage(40, 9);
        ASSERT_EQ(ProgramEeprom(job_, data.data(), 40), kResultOk);
        ASSERT_EQ(ReadEeprom(job_, back.data(), 40), kResultOk);
        EXPECT_EQ(Bytes(back.begin(), back.begin() + 40), Bytes(data.begin(), data.begin() + 40));
        EXPECT_EQ(Calls(Function::StreamSPI4) > streamCalls, fast);
    }
    kq417sim::TargetMemories other;
    ASSERT_TRUE(kq417sim::ReadTarget(0, other));
    EXPECT_EQ(other.flash, Bytes(other.flash.size(), 0xFF)) << "bridge 0 was written";
}

// Batched bit-banging sends the same instructions as one per call, 16 to a
// write-read: the same samples from fewer calls, and the same chip.
TEST_F(EngineJobTest, BatchedBitBangingSendsTheSameInstructionsInFewerCalls) {
    Identify();
    const uint32_t n = 1000; // eight 128-byte pages, the last one partly
    const Bytes image = RandomImage(n, 5);
    const Bytes data = RandomImage(40, 6);
    struct Costs {
        uint64_t readWriteReads, readSamples, writeWriteReads;
    } costs[2];
    for (bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "batched" : "one per call");
        job_.batchBitBang = batch;
        kq417sim::Counters before = kq417sim::GetCounters();
        ASSERT_EQ(ProgramFlash(job_, image.data(), n), kResultOk);
        ASSERT_EQ(ProgramEeprom(job_, data.data(), 40), kResultOk);
        costs[batch].writeWriteReads = Calls(Function::WriteRead) - before.of(Function::WriteRead);
        before = kq417sim::GetCounters();
        Bytes back(n), eeprom(40);
        ASSERT_EQ(ReadFlash(job_, back.data(), n), kResultOk);
        ASSERT_EQ(ReadEeprom(job_, eeprom.data(), 40), kResultOk);
        const kq417sim::Counters after = kq417sim::GetCounters();
        costs[batch].readWriteReads =
            after.of(Function::WriteRead) - before.of(Function::WriteRead);
        costs[batch].readSamples = after.samples - before.samples;
        EXPECT_EQ(back, Bytes(image.begin(), image.begin() + n));
        EXPECT_EQ(eeprom, Bytes(data.begin(), data.begin() + 40));
    }
    EXPECT_EQ(costs[0].readWriteReads, 1024u + 40u);
    EXPECT_EQ(costs[1].readWriteReads, 8u * 8 + 3) << "a page in 8 calls, 40 EEPROM bytes in 3";
    EXPECT_EQ(costs[1].readSamples, costs[0].readSamples);
    // Programming: the page loads and the verification batched, the chip
    // erase, page writes, polls and EEPROM writes one per call.
    EXPECT_LT(costs[1].writeWriteReads * 3, costs[0].writeWriteReads);
    job_.batchBitBang = false;
}

// A difference in any byte of a batch, its last one included, fails the
// verification of a batched job.
TEST_F(EngineJobTest, BatchedVerificationFindsADifferenceAtTheEndOfABatch) {
    for (const char* stuck : {"stuck flash 0x007F 0x01 0x00", "stuck eeprom 31 0x01 0x00"}) {
        SCOPED_TRACE(stuck);
        std::string error;
        ASSERT_TRUE(kq417sim::Configure("clock modelled\nbridge 3 version 0x30\ntarget atmega16\n" +
                                            std::string(stuck) + "\n",
                                        &error))
            << error;
        ASSERT_TRUE(kq417sim::OpenForTest(kJobBridge));
        Identify();
        job_.batchBitBang = true;
        const Bytes image(256, 0xA5); // bit 0 set in every byte
        const bool eeprom = std::string(stuck).find("eeprom") != std::string::npos;
        // Flash byte 127 ends the eighth batch of page 0's reads (16 instructions
        // each); EEPROM byte 31 the second batch.
        EXPECT_EQ(eeprom ? ProgramEeprom(job_, image.data(), 64)
                         : ProgramFlash(job_, image.data(), 256),
                  kResultVerifyFailed);
        job_.batchBitBang = false;
    }
}

TEST_F(EngineJobTest, StopsOnItsOwnRequest) {
    Identify();
    const Bytes image = RandomImage(4096, 3);
    recorder_.stopAt = 3;
    EXPECT_EQ(ProgramFlash(job_, image.data(), 4096), kResultStopped);
    EXPECT_EQ(recorder_.advances, 3);
    // Without a model, a sink or a stop request.
    const EngineJob bare = {kJobBridge, nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(ProgramFlash(bare, image.data(), 16), kResultUnsupported);
    EXPECT_EQ(ProgramEeprom(bare, image.data(), 16), kResultUnsupported);
    const EngineJob quiet = {kJobBridge, job_.model, nullptr, nullptr, nullptr};
    EXPECT_EQ(ProgramFlash(quiet, image.data(), 300), kResultOk);
}

} // namespace
