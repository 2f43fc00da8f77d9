// Whole jobs on the simulated bridge with each of their library calls failing
// in turn (the simulator's fail-call k, for every k from 1 to the calls of a
// clean run): the download job's sequence, the fuse write, identification and
// reset. A failing run must end at that call with a failure, leave no
// protocol violation, take no more modelled time than the clean run, and never
// claim what the chip does not hold.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app_state.h"
#include "bridge_streams.h"
#include "config_bytes.h"
#include "download_steps.h"
#include "hex_text.h"
#include "identify.h"
#include "mcu_catalogue.h"
#include "program_image.h"
#include "progress_log.h"
#include "sim_fixture.h"
#include "mcu_rows.h"

namespace {

constexpr const char* kTransferFailedText = "数据传输失败";

class FaultSweep : public SimBridge {
  protected:
    void SetUp() override {
        SimBridge::SetUp();
        g_stopFlag = 0;
    }
    void TearDown() override {
        progress_log::Uninstall();
        g_fastSerialMode = 0;
        SimBridge::TearDown();
    }

    // Runs `sequence` (true: it reported success) on a fresh bridge 0 with
    // targetLines: once without a fault, once with each call k of that clean
    // run failing, and once with the call after the last one failing, which
    // the job never makes. prepare() sets the process-wide values before each
    // run; check(k, succeeded) looks at the run's outcome and the chip (k = 0:
    // the clean run). Returns the calls of the clean run.
    uint64_t Sweep(const std::string& targetLines, uint32_t version,
                   const std::function<void()>& prepare, const std::function<bool()>& sequence,
                   const std::function<void(uint64_t k, bool succeeded)>& check) {
        auto run = [&](uint64_t k) {
            Attach(targetLines, version, k ? "fail-call " + std::to_string(k) : "");
            prepare();
            progress_log::Install();
            return sequence();
        };
        EXPECT_TRUE(run(0)) << "clean run";
        const kq417sim::Counters clean = kq417sim::GetCounters();
        const uint64_t cleanNs = kq417sim::NowNs();
        EXPECT_EQ(clean.failedCalls, 0u);
        ExpectNoViolation();
        check(0, true);
        for (uint64_t k = 1; k <= clean.calls + 1 && !HasFailure(); ++k) {
            SCOPED_TRACE("failing call " + std::to_string(k) + " of " +
                         std::to_string(clean.calls));
            const bool succeeded = run(k);
            const kq417sim::Counters counters = kq417sim::GetCounters();
            if (k > clean.calls) {
                EXPECT_TRUE(succeeded) << "a fault after the job's last call";
                EXPECT_EQ(counters.failedCalls, 0u);
            } else {
                EXPECT_FALSE(succeeded);
                // The failure is seen at once: nothing is sent after it.
                EXPECT_EQ(counters.calls, k);
                EXPECT_EQ(counters.failedCalls, 1u);
                EXPECT_LE(kq417sim::NowNs(), cleanNs) << "longer than the clean run";
            }
            ExpectNoViolation();
            check(k, succeeded);
        }
        return clean.calls;
    }

    static void ExpectNoViolation() {
        for (const std::string& violation : kq417sim::Violations())
            ADD_FAILURE() << violation;
    }
    static kq417sim::TargetMemories Chip() {
        kq417sim::TargetMemories m;
        EXPECT_TRUE(kq417sim::ReadTarget(0, m));
        return m;
    }
    static std::string LastStatus() {
        const std::string prefix = "status ";
        for (auto it = progress_log::Events().rbegin(); it != progress_log::Events().rend(); ++it)
            if (it->compare(0, prefix.size(), prefix) == 0) return it->substr(prefix.size());
        return "";
    }
    static void Report(const char* job, uint64_t calls) {
        std::printf("fault sweep: %s: %llu calls, %llu runs\n", job,
                    static_cast<unsigned long long>(calls),
                    static_cast<unsigned long long>(calls + 2));
        RecordProperty("calls", static_cast<int>(calls));
    }
};

// ---- download jobs: RunDownloadSteps from identification to the result text ----

struct DownloadJob {
    const char* name;
    const char* target;
    uint32_t version;
    int32_t selected; // the MCU list's entry
    int fast;
    int eeprom;
    bool hexFile;
    Bytes image; // what the job programs; the rest of the memory stays erased
};

void PrintTo(const DownloadJob& job, std::ostream* os) {
    *os << job.name;
}

Bytes FlashImage(uint32_t n, uint32_t seed, uint32_t blankPage, uint32_t pageBytes) {
    Bytes image = RandomImage(n, seed);
    image.resize(n);
    BlankPage(image, blankPage, pageBytes);
    // The next page starts with erased bytes: its write is polled further in.
    for (uint32_t i = 0; i < 5; ++i)
        image[(blankPage + 1) * pageBytes + i] = 0xFF;
    return image;
}
Bytes ShortImage(uint32_t n, uint32_t seed) {
    Bytes image = RandomImage(n, seed);
    image.resize(n);
    return image;
}

const DownloadJob kDownloadJobs[] = {
    // ATmega8, 64-byte pages: two written, one blank, a partial last page;
    // the model detected from "MEGA AUTO".
    {"MegaFlashBitBanged", "target atmega8", 0x30, kMcuAuto, 0, 0, false,
     FlashImage(212, 1, 1, 64)},
    // ATmega16, 128-byte pages, from a HEX file.
    {"MegaFlashFastSerial", "target atmega16", 0x30, kMega16, 1, 0, true,
     FlashImage(2000, 2, 3, 128)},
    {"MegaEepromBitBanged", "target atmega16", 0x30, kMega16, 0, 1, false, ShortImage(40, 3)},
    {"MegaEepromFastSerial", "target atmega16", 0x30, kMega16, 1, 1, false, ShortImage(40, 4)},
    // AT89S52: four 256-byte pages, the last one partial.
    {"At89Flash", "target at89s52", 0x30, kMcuAt89S52, 0, 0, false, ShortImage(1000, 5)},
};

std::string HexFileText(const Bytes& image) {
    std::string text;
    for (size_t at = 0; at < image.size(); at += 16) {
        const size_t n = image.size() - at < 16 ? image.size() - at : 16;
        text +=
            DataRecord(static_cast<uint16_t>(at), Bytes(image.begin() + static_cast<long>(at),
                                                        image.begin() + static_cast<long>(at + n)));
    }
    return text + EndRecord();
}

class DownloadSweep : public FaultSweep, public ::testing::WithParamInterface<DownloadJob> {
  protected:
    void TearDown() override {
        if (!path_.empty()) std::remove(path_.c_str());
        FaultSweep::TearDown();
    }
    std::string path_;
};

TEST_P(DownloadSweep, EveryFailedCallEndsTheJobWithAFailureText) {
    const DownloadJob& job = GetParam();
    path_ = ::testing::TempDir() + "fault_sweep_" + job.name + "_" + std::to_string(getpid()) +
            (job.hexFile ? ".hex" : ".bin");
    {
        std::ofstream file(path_, std::ios::binary);
        const std::string content =
            job.hexFile ? HexFileText(job.image) : std::string(job.image.begin(), job.image.end());
        file << content;
        ASSERT_TRUE(file.good());
    }
    ASSERT_LT(path_.size(), static_cast<size_t>(kProgramPathChars));
    const std::string success = "下载成功,共下载" + std::to_string(job.image.size()) + "字节";

    int code = -1;
    auto prepare = [&] {
        g_mcuIndex = job.selected;
        g_fastSerialMode = job.fast;
        g_stopFlag = 0;
        std::strcpy(g_programFilePath, path_.c_str());
    };
    auto sequence = [&] {
        code = RunDownloadSteps(job.eeprom);
        return code == kResultOk;
    };
    auto check = [&](uint64_t, bool succeeded) {
        const std::string text = LastStatus();
        if (!succeeded) {
            EXPECT_EQ(code, kResultTransferFailed);
            EXPECT_EQ(text, kTransferFailedText);
            return;
        }
        EXPECT_EQ(text, success);
        // Reported as programmed: the chip holds the image, and nothing else.
        const kq417sim::TargetMemories chip = Chip();
        const Bytes& memory = job.eeprom ? chip.eeprom : chip.flash;
        Bytes expected(memory.size(), 0xFF);
        std::copy(job.image.begin(), job.image.end(), expected.begin());
        EXPECT_TRUE(memory == expected) << "the chip does not hold the image";
    };
    Report(job.name, Sweep(job.target, job.version, prepare, sequence, check));
}

INSTANTIATE_TEST_SUITE_P(ReferenceJobs, DownloadSweep, ::testing::ValuesIn(kDownloadJobs),
                         [](const ::testing::TestParamInfo<DownloadJob>& info) {
                             return std::string(info.param.name);
                         });

// ---- the fuse write: identification, the four bytes written, then read back ----

TEST_F(FaultSweep, FuseWriteNeverClaimsBytesTheChipDoesNotHold) {
    // ATmega168 as shipped, found through "MEGA AUTO"; every byte changes.
    const char* target = "target atmega168\nfuses low 0x62 high 0xDF ext 0xF9 lock 0xFF";
    MegaConfig old{}, written{};
    old.value[kMegaLock] = 0xFF;
    old.value[kMegaExtFuse] = 0xF9;
    old.value[kMegaHighFuse] = 0xDF;
    old.value[kMegaLowFuse] = 0x62;
    written.value[kMegaLock] = 0xFE; // Lock1, written last
    written.value[kMegaExtFuse] = 0xFA;
    written.value[kMegaHighFuse] = 0xD7;
    written.value[kMegaLowFuse] = 0xE2;
    const MegaByte writeOrder[] = {kMegaExtFuse, kMegaHighFuse, kMegaLowFuse, kMegaLock};

    EngineResult identified = 0, write = 0, read = 0;
    MegaByte failed = kMegaByteCount;
    MegaConfig readBack{};
    auto prepare = [&] {
        g_mcuIndex = kMcuAuto;
        identified = write = read = 0xFF;
        failed = kMegaByteCount;
    };
    auto sequence = [&] {
        identified = IdentifyMcu();
        if (identified != kResultOk) return false;
        write = WriteMegaConfig(0, g_mcuIndex, written, &failed);
        if (write != kResultOk) return false;
        read = ReadMegaConfig(0, g_mcuIndex, &readBack);
        return read == kResultOk;
    };
    auto chipByte = [](const kq417sim::TargetMemories& m, MegaByte byte) {
        switch (byte) {
        case kMegaLock:
            return m.lock;
        case kMegaExtFuse:
            return m.extFuse;
        case kMegaHighFuse:
            return m.highFuse;
        default:
            return m.lowFuse;
        }
    };
    auto check = [&](uint64_t, bool) {
        const kq417sim::TargetMemories chip = Chip();
        // The bytes written so far hold the new values, the others the old ones.
        bool reached = identified != kResultOk;
        for (MegaByte byte : writeOrder) {
            if (write == kResultTransferFailed && byte == failed) reached = true;
            const uint8_t want = reached ? old.value[byte] : written.value[byte];
            EXPECT_EQ(chipByte(chip, byte), want) << "byte " << static_cast<int>(byte);
        }
        if (identified != kResultOk) {
            EXPECT_EQ(identified, kResultTransferFailed);
            EXPECT_EQ(g_mcuIndex.load(), kMcuAuto) << "a failed detection names a model";
            return;
        }
        EXPECT_EQ(g_mcuIndex.load(), McuIndexOfListName("MEGA168"));
        if (write != kResultOk) {
            EXPECT_EQ(write, kResultTransferFailed);
            EXPECT_NE(failed, kMegaByteCount) << "the failed byte is named";
            return;
        }
        EXPECT_TRUE(read == kResultOk || read == kResultTransferFailed) << int(read);
        // What was read is what the chip holds.
        for (int byte = 0; byte < kMegaByteCount; ++byte) {
            if (readBack.read[byte]) {
                EXPECT_EQ(readBack.value[byte], written.value[byte]) << "byte " << byte;
            } else {
                EXPECT_NE(read, kResultOk) << "byte " << byte << " not read";
            }
        }
    };
    Report("fuse write", Sweep(target, 0x30, prepare, sequence, check));
}

// ---- identification and reset, as the reset command runs them ----

struct ResetJob {
    const char* name;
    const char* target;
    int32_t selected;
};

void PrintTo(const ResetJob& job, std::ostream* os) {
    *os << job.name;
}

class ResetSweep : public FaultSweep, public ::testing::WithParamInterface<ResetJob> {};

TEST_P(ResetSweep, ResetSucceedsOnlyWhenEveryCallDid) {
    const ResetJob& job = GetParam();
    EngineResult identified = 0;
    int reset = -1;
    auto prepare = [&] {
        g_mcuIndex = job.selected;
        identified = 0xFF;
        reset = -1;
    };
    auto sequence = [&] {
        identified = IdentifyMcu();
        if (identified != kResultOk) return false;
        const uint32_t device = static_cast<uint32_t>(g_deviceIndex.load());
        reset = IsAt89Index(g_mcuIndex) ? ResetAt89(device) : ResetAvr(device);
        return reset == 1;
    };
    auto check = [&](uint64_t, bool succeeded) {
        if (succeeded) return;
        if (identified != kResultOk) {
            EXPECT_EQ(identified, kResultTransferFailed);
            EXPECT_EQ(g_mcuIndex.load(), job.selected);
        } else {
            EXPECT_EQ(reset, 0);
        }
    };
    Report(job.name, Sweep(job.target, 0x30, prepare, sequence, check));
}

INSTANTIATE_TEST_SUITE_P(Targets, ResetSweep,
                         ::testing::Values(ResetJob{"MegaAuto", "target atmega16", kMcuAuto},
                                           ResetJob{"At89S51", "target at89s51", kMcuAt89S51}),
                         [](const ::testing::TestParamInfo<ResetJob>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
