// morvane-cli itself (-P PORT -c updi|arduino) against the simulated chips
// behind a pty: the commands and the runner's rules on the serial link, read
// from what the simulated chip holds afterwards.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "child_run.h"
#include "pty_line.h"
#include "stk500_target.h"
#include "updi_target.h"

namespace {

std::vector<uint8_t> Pattern(size_t count, uint32_t seed) {
    std::vector<uint8_t> data(count);
    for (size_t i = 0; i < count; i++) {
        seed = seed * 1103515245u + 12345u;
        data[i] = uint8_t(seed >> 16);
    }
    return data;
}

// A target that hands every byte to another and, once the other has sent
// `after` bytes back, sends SIGINT to `pid` (Ctrl+C at that point of a job).
class InterruptingTarget : public serialsim::SerialTarget {
public:
    explicit InterruptingTarget(serialsim::SerialTarget& inner) : inner_(inner) {}
    void portOpened() override { inner_.portOpened(); }
    void receive(uint8_t byte, uint32_t baud, serialsim::LineClock& clock, std::vector<uint8_t>& out,
                 bool& answered) override {
        const size_t before = out.size();
        inner_.receive(byte, baud, clock, out, answered);
        sent_ += out.size() - before;
        const pid_t pid = pid_.load();
        if (after_ != 0 && sent_ >= after_ && pid > 0 && !sent) {
            sent = true;
            kill(pid, SIGINT);
        }
    }
    void interruptAfter(uint64_t bytes, pid_t pid) {
        sent_ = 0;
        after_ = bytes;
        pid_ = pid;
    }
    bool sent = false;

private:
    serialsim::SerialTarget& inner_;
    uint64_t sent_ = 0, after_ = 0;
    std::atomic<pid_t> pid_{0};
};

struct Bench {
    explicit Bench(const char* part) {
        if (const auto* updi = serialsim::FindUpdiPart(part)) {
            auto target = std::make_unique<serialsim::UpdiTarget>(*updi);
            this->updi = target.get();
            chip = std::move(target);
            protocol = "updi";
        } else {
            const auto& facts = *serialsim::FindBootloaderPart(part);
            auto target = std::make_unique<serialsim::Stk500Target>(facts);
            this->stk = target.get();
            chip = std::move(target);
            protocol = facts.stkVersion == 2 ? "wiring" : "arduino";
        }
        interrupting = std::make_unique<InterruptingTarget>(*chip);
        line = std::make_unique<serialsim::PtyLine>(*interrupting);
    }
    std::vector<uint8_t>& flash() { return updi != nullptr ? updi->flash : stk->flash; }
    std::vector<uint8_t>& eeprom() { return updi != nullptr ? updi->eeprom : stk->eeprom; }
    std::vector<std::string> cli(std::vector<std::string> words, const char* lang = "en") const {
        std::vector<std::string> args = {KIT_MORVANE_CLI, "--lang", lang, "-q", "-P", line->path(),
                                         "-c", protocol};
        args.insert(args.end(), words.begin(), words.end());
        return args;
    }
    ChildResult run(std::vector<std::string> words, const char* lang = "en") const {
        return RunChild(cli(words, lang), 60000);
    }

    std::unique_ptr<serialsim::SerialTarget> chip;
    serialsim::UpdiTarget* updi = nullptr;
    serialsim::Stk500Target* stk = nullptr;
    std::unique_ptr<InterruptingTarget> interrupting;
    std::unique_ptr<serialsim::PtyLine> line;
    std::string protocol;
};

struct Part {
    const char* part;
    const char* name;
    uint32_t imageBytes; // ends inside a page
};
void PrintTo(const Part& p, std::ostream* os) { *os << p.part; }

class CliOnSerial : public ::testing::TestWithParam<Part> {};

// identify, write/verify/read of both memories, a write that finds the chip
// holding the file, the erase: each with its exit status and the chip's bytes.
TEST_P(CliOnSerial, EveryCommandOfTheMemories) {
    const Part& p = GetParam();
    Bench bench(p.part);
    ASSERT_TRUE(bench.line->ok());
    ScratchFolder folder(std::string("cli-") + p.part);
    auto image = Pattern(p.imageBytes, 5);
    // Whole blank pages inside the file (on the Dx its last page): the erase
    // must leave none of the old program there.
    std::fill(image.begin() + 1024, image.begin() + std::min<size_t>(2048, image.size()), 0xFF);
    const auto bytes = Pattern(37, 7);
    WriteWholeFile(folder.file("app.bin"), image);
    WriteWholeFile(folder.file("cal.bin"), bytes);
    // An old program longer than the new one.
    bench.line->withTarget([&] {
        std::fill(bench.flash().begin(), bench.flash().begin() + p.imageBytes + 700, 0x5A);
    });

    ChildResult r = bench.run({"identify"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(p.name), std::string::npos) << r.output;

    r = bench.run({"write", "flash", folder.file("app.bin")});
    ASSERT_EQ(r.status, 0) << r.output;
    bench.line->withTarget([&] {
        EXPECT_TRUE(std::equal(image.begin(), image.end(), bench.flash().begin()));
        // What erase and write would leave: nothing of the old program after the file.
        EXPECT_TRUE(std::all_of(bench.flash().begin() + p.imageBytes,
                                bench.flash().begin() + p.imageBytes + 700,
                                [](uint8_t b) { return b == 0xFF; }));
    });
    r = bench.run({"write", "flash", folder.file("app.bin")});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("not written"), std::string::npos) << r.output;
    r = bench.run({"verify", "flash", folder.file("app.bin")});
    EXPECT_EQ(r.status, 0) << r.output;
    r = bench.run({"read", "flash", folder.file("back.bin")});
    ASSERT_EQ(r.status, 0) << r.output;
    const auto back = ReadWholeFile(folder.file("back.bin"));
    ASSERT_GE(back.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), back.begin()));

    // EEPROM bytes beyond the file's.
    bench.line->withTarget([&] { std::fill(bench.eeprom().begin(), bench.eeprom().end(), 0x11); });
    r = bench.run({"write", "eeprom", folder.file("cal.bin")});
    ASSERT_EQ(r.status, 0) << r.output;
    bench.line->withTarget([&] {
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), bench.eeprom().begin()));
        EXPECT_EQ(bench.eeprom()[bytes.size()], 0x11); // the bytes after the file's are kept
    });
    r = bench.run({"verify", "eeprom", folder.file("cal.bin")});
    EXPECT_EQ(r.status, 0) << r.output;
    r = bench.run({"read", "eeprom", folder.file("ee.bin")});
    ASSERT_EQ(r.status, 0) << r.output;
    bench.line->withTarget([&] { EXPECT_EQ(ReadWholeFile(folder.file("ee.bin")), bench.eeprom()); });

    // A chip whose flash differs from the file: verify says so.
    bench.line->withTarget([&] { bench.flash()[10] ^= 0xFF; });
    r = bench.run({"verify", "flash", folder.file("app.bin")});
    EXPECT_EQ(r.status, 7) << r.output;

    // The erase, with the EEPROM kept where the erase would clear it.
    r = bench.run({"--keep-eeprom", "erase"});
    ASSERT_EQ(r.status, 0) << r.output;
    bench.line->withTarget([&] {
        EXPECT_TRUE(std::all_of(bench.flash().begin(), bench.flash().begin() + p.imageBytes,
                                [](uint8_t b) { return b == 0xFF; }));
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), bench.eeprom().begin()));
    });
}

INSTANTIATE_TEST_SUITE_P(Parts, CliOnSerial,
                         ::testing::Values(Part{"attiny1614", "ATtiny1614", 3000},
                                           Part{"atmega4809", "ATmega4809", 2100},
                                           Part{"avr128da48", "AVR128DA48", 1500},
                                           Part{"atmega328p", "ATmega328P", 3000},
                                           // STK500 version 2: addresses past 128 KiB.
                                           Part{"atmega2560", "ATmega2560", 140000}),
                         [](const ::testing::TestParamInfo<Part>& info) {
                             return std::string(info.param.part);
                         });

// The rules of the runner on the serial link.
TEST(CliOnSerialRules, TheEraseClearsTheEepromUnlessKept) {
    Bench bench("attiny1614");
    ScratchFolder folder("cli-eesave");
    WriteWholeFile(folder.file("app.bin"), Pattern(500, 3));
    const auto calibration = Pattern(256, 4);
    bench.line->withTarget([&] { bench.updi->eeprom = calibration; });
    ChildResult r = bench.run({"--keep-eeprom", "write", "flash", folder.file("app.bin")});
    ASSERT_EQ(r.status, 0) << r.output;
    bench.line->withTarget([&] { EXPECT_EQ(bench.updi->eeprom, calibration); });
    // Without --keep-eeprom the erase clears it, and the run says so first.
    WriteWholeFile(folder.file("app2.bin"), Pattern(500, 9));
    r = bench.run({"write", "flash", folder.file("app2.bin")});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("clears the EEPROM"), std::string::npos) << r.output;
    bench.line->withTarget([&] {
        EXPECT_TRUE(std::all_of(bench.updi->eeprom.begin(), bench.updi->eeprom.end(),
                                [](uint8_t b) { return b == 0xFF; }));
    });
}

// Offset 300: on the AVR Dx in the second half of its 512-byte page.
TEST(CliOnSerialRules, AStuckBitFailsTheReadBack) {
    for (const char* part : {"attiny1614", "avr128da48", "atmega328p"}) {
        Bench bench(part);
        ScratchFolder folder(std::string("cli-stuck-") + part);
        auto image = Pattern(1000, 8);
        image[300] |= 0x04; // a 1 where the cell stays 0
        WriteWholeFile(folder.file("app.bin"), image);
        bench.line->withTarget([&] {
            if (bench.updi != nullptr) bench.updi->stickFlashBit(300, 2, false);
            else bench.stk->stickFlashBit(300, 2, false);
        });
        const ChildResult r = bench.run({"write", "flash", folder.file("app.bin")});
        EXPECT_EQ(r.status, 7) << part << ": " << r.output;
    }
}

TEST(CliOnSerialRules, ALockedChipIsRefusedUntilTheErase) {
    Bench bench("attiny1614");
    ScratchFolder folder("cli-locked");
    WriteWholeFile(folder.file("cal.bin"), Pattern(16, 2));
    bench.line->withTarget([&] { bench.updi->lock(); });
    // Its signature is hidden: without its name the chip is not identified.
    EXPECT_EQ(bench.run({"identify"}).status, 2);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"-m", "attiny1614", "read", "flash", folder.file("f.bin")},
          std::vector<std::string>{"-m", "attiny1614", "verify", "eeprom", folder.file("cal.bin")},
          std::vector<std::string>{"-m", "attiny1614", "write", "eeprom", folder.file("cal.bin")}}) {
        const ChildResult r = bench.run(command);
        EXPECT_EQ(r.status, 11) << command[2] << ": " << r.output;
    }
    const ChildResult erased = bench.run({"-m", "attiny1614", "erase"});
    ASSERT_EQ(erased.status, 0) << erased.output;
    bench.line->withTarget([&] { EXPECT_FALSE(bench.updi->locked()); });
    EXPECT_EQ(bench.run({"read", "flash", folder.file("f.bin")}).status, 0);
}

// A write of a blank chip's flash: every byte goes out once and comes back
// once (the read-back), with the protocol's few bytes a page around them;
// a page written twice or read back twice is well over.
TEST(CliOnSerialRules, TheFlashIsWrittenOnceAndReadBackOnce) {
    const struct {
        const char* part;
        uint32_t imageBytes; // most of the flash (a bootloader's erase reads the rest)
        double overhead;     // the protocol's bytes a page, against the page's
    } cases[] = {{"attiny1614", 12000, 0.25}, {"avr128da48", 20000, 0.05}, {"atmega328p", 31000, 0.1}};
    for (const auto& c : cases) {
        Bench bench(c.part);
        ScratchFolder folder(std::string("cli-once-") + c.part);
        const auto image = Pattern(c.imageBytes, 12);
        WriteWholeFile(folder.file("app.bin"), image);
        bench.line->resetStats();
        const ChildResult r = bench.run({"write", "flash", folder.file("app.bin")});
        ASSERT_EQ(r.status, 0) << c.part << ": " << r.output;
        const serialsim::LineStats stats = bench.line->stats();
        const double limit = c.imageBytes * (1 + c.overhead) + 2048;
        EXPECT_GE(stats.hostBytes, c.imageBytes) << c.part;
        EXPECT_LT(stats.hostBytes, limit) << c.part;
        EXPECT_GE(stats.targetBytes, c.imageBytes) << c.part;
        EXPECT_LT(stats.targetBytes, limit) << c.part;
        bench.line->withTarget(
            [&] { EXPECT_TRUE(std::equal(image.begin(), image.end(), bench.flash().begin())) << c.part; });
    }
}

// Ctrl+C while the write compares the chip with the file: the command ends
// before the erase, and the chip holds what it held.
TEST(CliOnSerialRules, AStopBeforeTheEraseChangesNothing) {
    for (const char* part : {"attiny1614", "atmega328p"}) {
        Bench bench(part);
        ScratchFolder folder(std::string("cli-stop-") + part);
        auto image = Pattern(8192, 6);
        std::vector<uint8_t> flashBefore, eepromBefore;
        bench.line->withTarget([&] {
            // The chip holds the file but for its last byte: the comparison reads it all.
            std::copy(image.begin(), image.end(), bench.flash().begin());
            bench.flash()[image.size() - 1] ^= 0xFF;
            std::fill(bench.eeprom().begin(), bench.eeprom().end(), 0x22);
            flashBefore = bench.flash();
            eepromBefore = bench.eeprom();
        });
        WriteWholeFile(folder.file("app.bin"), image);
        const std::vector<std::string> args = bench.cli({"write", "flash", folder.file("app.bin")});
        const pid_t pid = fork();
        if (pid == 0) {
            std::vector<char*> argv;
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        // Well into the flash's comparison: 4 KiB of its bytes back.
        bench.line->withTarget([&] { bench.interrupting->interruptAfter(4096, pid); });
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                FAIL() << part << ": morvane-cli did not end";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 8) << part;
        bench.line->withTarget([&] {
            EXPECT_TRUE(bench.interrupting->sent) << part;
            EXPECT_EQ(bench.flash(), flashBefore) << part;
            EXPECT_EQ(bench.eeprom(), eepromBefore) << part;
        });
    }
}

// ---- a UPDI chip's fuses and lock ----

bool Has(const ChildResult& r, const std::string& text) {
    return r.output.find(text) != std::string::npos;
}

// The fuses by the names of each family, one written and read back.
TEST(CliOnSerialFuses, AreShownByNameAndWrittenWithTheirReadBack) {
    struct Case {
        const char* part;
        std::vector<std::string> names; // that the family has, in order
        const char* lock;               // the lock as the chip leaves the factory
    } cases[] = {
        {"attiny1614", {"WDTCFG", "BODCFG", "OSCCFG", "TCD0CFG", "SYSCFG0", "SYSCFG1", "APPEND",
                        "BOOTEND"}, "LOCKBIT   0xC5"},
        {"attiny1624", {"WDTCFG", "BODCFG", "OSCCFG", "SYSCFG0", "SYSCFG1", "APPEND", "BOOTEND"},
         "LOCKBIT   0xC5"},
        {"avr128da48", {"WDTCFG", "BODCFG", "OSCCFG", "SYSCFG0", "SYSCFG1", "CODESIZE", "BOOTSIZE"},
         "LOCK.KEY  0x5CC5C55C"},
    };
    for (const Case& c : cases) {
        Bench bench(c.part);
        ChildResult r = bench.run({"fuses"});
        ASSERT_EQ(r.status, 0) << c.part << ": " << r.output;
        size_t at = 0;
        for (const std::string& name : c.names) {
            at = r.output.find(name + " ", at);
            EXPECT_NE(at, std::string::npos) << c.part << " " << name << ": " << r.output;
        }
        EXPECT_EQ(Has(r, "TCD0CFG"), std::string(c.part) == "attiny1614") << r.output;
        EXPECT_TRUE(Has(r, c.lock)) << r.output;
        EXPECT_TRUE(Has(r, "(not locked)")) << r.output;

        r = bench.run({"fuses", "WDTCFG=0x53", "bodcfg=0x02"});
        ASSERT_EQ(r.status, 0) << c.part << ": " << r.output;
        EXPECT_TRUE(Has(r, "WDTCFG    0x53")) << r.output;
        bench.line->withTarget([&] {
            EXPECT_EQ(bench.updi->fuses[0], 0x53) << c.part;
            EXPECT_EQ(bench.updi->fuses[1], 0x02) << c.part;
        });
    }
    // A name of another family, and one of none.
    Bench bench("avr128da48");
    EXPECT_EQ(bench.run({"fuses", "APPEND=1"}).status, 9);
    EXPECT_EQ(bench.run({"fuses", "HFUSE=1"}).status, 10);
}

// Every family's guard: the write refused with its reason and the chip
// unchanged; --force (or a value the family takes) writes it.
TEST(CliOnSerialFuses, TheGuardRefusesUntilForced) {
    struct Case {
        const char* part;
        std::vector<std::string> settings;
        const char* field; // named by the refusal; null: the family takes it
    } cases[] = {
        {"attiny1614", {"SYSCFG0=0xF2"}, "SYSCFG0.RSTPINCFG"},  // the UPDI pin a GPIO
        {"attiny1614", {"SYSCFG0=0xFE"}, "SYSCFG0.RSTPINCFG"},  // reserved
        {"avr64dd32", {"SYSCFG0=0xC0"}, "SYSCFG0.UPDIPINCFG"}, // PF7 a GPIO
        {"atmega4809", {"SYSCFG0=0xC0"}, nullptr},             // its own UPDI pin
        {"attiny1614", {"SYSCFG0=0x36"}, "SYSCFG0.CRCSRC"},
        {"atmega4809", {"lock=0x00"}, "LOCKBIT"},
        {"avr128da48", {"lock=0"}, "LOCK.KEY"},
        {"attiny1614", {"BOOTEND=0x80"}, "BOOTEND"},              // past the 16 KiB
        {"avr128da48", {"BOOTSIZE=4", "CODESIZE=2"}, "CODESIZE"}, // no application code
    };
    for (const Case& c : cases) {
        Bench bench(c.part);
        std::vector<uint8_t> fuses, lock;
        bench.line->withTarget([&] {
            fuses = bench.updi->fuses;
            lock = bench.updi->lockBytes();
        });
        const std::string what = std::string(c.part) + " " + c.settings[0];
        std::vector<std::string> words = {"fuses"};
        words.insert(words.end(), c.settings.begin(), c.settings.end());
        ChildResult r = bench.run(words);
        if (c.field == nullptr) {
            EXPECT_EQ(r.status, 0) << what << ": " << r.output;
            continue;
        }
        EXPECT_EQ(r.status, 9) << what << ": " << r.output;
        EXPECT_TRUE(Has(r, std::string("fuses refused: ") + c.field)) << what << ": " << r.output;
        EXPECT_TRUE(Has(r, "--force writes it")) << r.output;
        bench.line->withTarget([&] {
            EXPECT_EQ(bench.updi->fuses, fuses) << what;
            EXPECT_EQ(bench.updi->lockBytes(), lock) << what;
        });
        words.insert(words.begin(), "--force");
        r = bench.run(words);
        EXPECT_EQ(r.status, 0) << what << ": " << r.output;
        bench.line->withTarget([&] {
            EXPECT_TRUE(bench.updi->fuses != fuses || bench.updi->lockBytes() != lock) << what;
        });
    }
    // The reason in Chinese.
    Bench bench("attiny1614");
    const ChildResult r = bench.run({"fuses", "SYSCFG0=0xF2"}, "zh");
    EXPECT_EQ(r.status, 9);
    EXPECT_TRUE(Has(r, "只有高压脉冲才能恢复 UPDI")) << r.output;
}

// What the guard is for: forced, the pin is given away at the next reset.
TEST(CliOnSerialFuses, AForcedPinSettingEndsUpdiUntilAHighVoltagePulse) {
    Bench bench("attiny1614");
    ASSERT_EQ(bench.run({"--force", "fuses", "SYSCFG0=0xF2"}).status, 0);
    bench.line->withTarget([&] { EXPECT_TRUE(bench.updi->updiPinLost()); });
    EXPECT_EQ(bench.run({"identify"}).status, 2);
    bench.line->withTarget([&] { bench.updi->highVoltagePulse(); });
    EXPECT_EQ(bench.run({"--force", "fuses", "SYSCFG0=0xF6"}).status, 0);
}

// A lock written: the chip locked from its next reset, named as locked, and
// opened again by the erase.
TEST(CliOnSerialFuses, ALockIsNamedAndTheEraseOpensIt) {
    for (const char* part : {"attiny1614", "avr128da48"}) {
        Bench bench(part);
        ChildResult r = bench.run({"--force", "fuses", "lock=0x00"});
        ASSERT_EQ(r.status, 0) << part << ": " << r.output;
        EXPECT_TRUE(Has(r, "(locks the chip from its next reset)")) << r.output;
        bench.line->withTarget([&] { EXPECT_TRUE(bench.updi->locked()) << part; });
        EXPECT_EQ(bench.run({"identify"}).status, 2) << part;
        for (const char* lang : {"en", "zh"}) {
            r = bench.run({"-m", part, "fuses"}, lang);
            EXPECT_EQ(r.status, 11) << part << ": " << r.output;
            EXPECT_TRUE(Has(r, std::string(lang) == "en" ? "is locked (its LOCK set), which disables "
                                                           "reading and verifying of the FLASH"
                                                         : "已加密(LOCK已设置)"))
                << r.output;
        }
        r = bench.run({"-m", part, "erase"});
        ASSERT_EQ(r.status, 0) << part << ": " << r.output;
        bench.line->withTarget([&] { EXPECT_FALSE(bench.updi->locked()) << part; });
        r = bench.run({"fuses"});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_TRUE(Has(r, "(not locked)")) << r.output;
    }
}

// A bootloader does not reach the fuses: refused, the text in both languages.
TEST(CliOnSerialFuses, ABootloaderRefusesThem) {
    for (const char* part : {"atmega328p", "atmega2560"}) {
        Bench bench(part);
        ChildResult r = bench.run({"fuses"});
        EXPECT_EQ(r.status, 9) << part << ": " << r.output;
        EXPECT_TRUE(Has(r, "a bootloader reaches neither fuse nor lock bytes")) << r.output;
        r = bench.run({"fuses", "low=0xFF"}, "zh");
        EXPECT_EQ(r.status, 9) << part << ": " << r.output;
        EXPECT_TRUE(Has(r, "引导程序读写不到熔丝位和加密位")) << r.output;
    }
}

// program FILE.elf of avr-gcc: flash, EEPROM, fuses, user row, lock; and a
// file whose fuses the guard refuses changes nothing.
TEST(CliOnSerialFuses, ProgramWritesAnElfFileWhole) {
    if (std::string(KIT_AVR_UPDI_ELF).empty()) GTEST_SKIP() << "no avr-gcc";
    const std::vector<uint8_t> userRow = {'U', 'S', 'E', 'R', 0x12, 0x34};
    struct Case {
        const char* part;
        const char* elf;
        std::vector<uint8_t> fuses; // from WDTCFG
        std::vector<uint8_t> lock;
    } cases[] = {
        {"attiny1614", KIT_AVR_UPDI_ELF, {0x03, 0x00, 0x02, 0xFF, 0x00, 0xF6, 0x07, 0x00, 0x00},
         {0xC5}},
        {"avr128da48", KIT_AVR_DX_ELF, {0x00, 0x00, 0x00, 0xFF, 0xFF, 0xC0, 0x08, 0x00, 0x00},
         {0x5C, 0xC5, 0xC5, 0x5C}},
    };
    for (const Case& c : cases) {
        Bench bench(c.part);
        bench.line->withTarget([&] {
            std::fill(bench.updi->fuses.begin(), bench.updi->fuses.end(), 0x00);
            bench.updi->fuses[5] = c.fuses[5];
        });
        const ChildResult r = bench.run({"program", c.elf});
        ASSERT_EQ(r.status, 0) << c.part << ": " << r.output;
        bench.line->withTarget([&] {
            EXPECT_NE(bench.updi->flash[0], 0xFF) << c.part;
            EXPECT_EQ(std::vector<uint8_t>(bench.updi->eeprom.begin(), bench.updi->eeprom.begin() + 3),
                      (std::vector<uint8_t>{7, 8, 9}));
            EXPECT_EQ(std::vector<uint8_t>(bench.updi->fuses.begin(), bench.updi->fuses.begin() + 9),
                      c.fuses) << c.part;
            EXPECT_EQ(std::vector<uint8_t>(bench.updi->userRow.begin(), bench.updi->userRow.begin() + 6),
                      userRow) << c.part;
            EXPECT_EQ(bench.updi->lockBytes(), c.lock) << c.part;
            EXPECT_FALSE(bench.updi->locked());
        });
    }
    // The Dx program's SYSCFG0 (0xC0) makes an AVR DD's PF7 a GPIO: refused
    // before the erase, the chip as it was.
    Bench bench("avr64dd32");
    std::vector<uint8_t> flash, eeprom, fuses, row;
    bench.line->withTarget([&] {
        std::fill(bench.updi->flash.begin(), bench.updi->flash.begin() + 512, 0x42);
        flash = bench.updi->flash;
        eeprom = bench.updi->eeprom;
        fuses = bench.updi->fuses;
        row = bench.updi->userRow;
    });
    const ChildResult r = bench.run({"program", KIT_AVR_DX_ELF});
    EXPECT_EQ(r.status, 9) << r.output;
    EXPECT_TRUE(Has(r, "SYSCFG0.UPDIPINCFG")) << r.output;
    bench.line->withTarget([&] {
        EXPECT_EQ(bench.updi->flash, flash);
        EXPECT_EQ(bench.updi->eeprom, eeprom);
        EXPECT_EQ(bench.updi->fuses, fuses);
        EXPECT_EQ(bench.updi->userRow, row);
    });
}

TEST(CliOnSerialRules, TheCommandLineOfAPort) {
    struct Case {
        std::vector<std::string> words;
        int status;
    } cases[] = {
        {{"-P", "/dev/null", "identify"}, 10},               // no protocol
        {{"-c", "updi", "identify"}, 10},                    // no port
        {{"-P", "x", "-c", "stk", "identify"}, 10},          // an unknown protocol
        {{"-P", "x", "-c", "updi", "--line", "identify"}, 10}, // no line on a port
        {{"-P", "x", "-c", "updi", "-m", "MEGA16", "identify"}, 10}, // not a UPDI chip
        {{"-P", "/nonexistent/tty", "-c", "updi", "identify"}, 1},
        // A rate that no UPDI clock takes, refused before the port is opened.
        {{"-P", "/nonexistent/tty", "-c", "updi", "-b", "1000000", "identify"}, 10},
        {{"-P", "/nonexistent/tty", "-c", "updi", "-b", "921600", "identify"}, 1},
        {{"-P", "/nonexistent/tty", "-c", "wiring", "identify"}, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {KIT_MORVANE_CLI, "--lang", "en"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        const ChildResult r = RunChild(args, 20000);
        EXPECT_EQ(r.status, c.status) << c.words[1] << " " << c.words.back() << ": " << r.output;
    }
}

} // namespace
