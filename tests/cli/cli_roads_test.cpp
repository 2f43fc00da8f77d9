// Every road of morvane-cli against the reference model: runs drawn from a
// fixed seed, and the runs that once disagreed with it, kept as cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <ostream>
#include <string>

#include "roads/roads.h"

namespace {

using roads::Bytes;
using roads::Command;
using roads::Fault;
using roads::Format;
using roads::Op;
using roads::Run;

const std::string kRoot = ROADS_ROOT;

// The program under test: the build's, or ROADS_CLI's (a copy with a fault seeded).
std::string Cli() {
    const char* other = std::getenv("ROADS_CLI");
    return other != nullptr && *other != '\0' ? other : CLI_BINARY;
}

// A fixed seed: the same runs on every machine, ten at a time.
TEST(Roads, FixedSeedAgreesWithTheModel) {
    const int runs = 400;
    const roads::Batch batch = roads::RunBatch(417, 0, runs, 10, Cli(), kRoot + "/fixed", true);
    EXPECT_EQ(batch.runs, runs);
    for (const std::string& failure : batch.failures) ADD_FAILURE() << failure;
    std::error_code ignored;
    std::filesystem::remove_all(kRoot + "/fixed", ignored);
}

// ---- runs written by hand: each a road that once went wrong ----

Bytes Program(uint32_t n, uint32_t seed) {
    Bytes bytes(n);
    uint32_t x = seed;
    for (uint8_t& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
        if (b == 0xFF) b = 0x5A;
    }
    return bytes;
}

// An unlocked chip of that model as shipped, erased, and the run's file slots.
Run Chip(const char* word) {
    Run r;
    for (size_t i = 0; i < roads::Parts().size(); ++i)
        if (std::strcmp(roads::Parts()[i].word, word) == 0) r.part = static_cast<int>(i);
    const roads::Part& p = roads::Parts()[r.part];
    r.before.flash.assign(p.flash, 0xFF);
    r.before.eeprom.assign(p.eeprom, 0xFF);
    r.before.high = p.high;
    r.before.low = p.low;
    r.files.resize(5);
    const char* names[] = {"flash.hex", "eeprom.bin", "all.elf", "back-flash.bin", "back-eeprom.bin"};
    const Format formats[] = {Format::Hex, Format::Raw, Format::Elf, Format::Raw, Format::Raw};
    for (int i = 0; i < 5; ++i) {
        r.files[i].name = names[i];
        r.files[i].format = formats[i];
    }
    return r;
}
void Place(Bytes& memory, uint32_t at, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), memory.begin() + at);
}
// Calibration bytes at the EEPROM's start and end.
void Calibrated(Run& r) {
    Place(r.before.eeprom, 0, {0x12, 0x34});
    Place(r.before.eeprom, static_cast<uint32_t>(r.before.eeprom.size()) - 2, {0x56, 0x78});
}

struct Case {
    const char* id;
    const char* name;
    Run (*make)();
    // A fault still open: the case is skipped unless ROADS_OPEN is set.
    const char* open = nullptr;
};
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const Case kCases[] = {
    {"StopDuringEraseEndsTheChain",
     "a stop during erase ends the chain before the next command writes the lock bits",
     [] {
         Run r = Chip("atmega16");
         r.chain = {Command{Op::Erase}, Command{Op::FuseLock}};
         r.fault = Fault::InterruptErase;
         return r;
     }},
    {"KeepEepromProgram",
     "--keep-eeprom program keeps the EEPROM that the erase clears",
     [] {
         Run r = Chip("atmega48p");
         Calibrated(r);
         Place(r.before.flash, 0, Program(200, 1));
         r.files[0].image = Program(192, 2);
         r.keepEeprom = true;
         r.chain = {Command{Op::Program, 0}};
         return r;
     }},
    {"ProgramProvesTheStream",
     "program proves the stream before it carries data to a 1 MHz chip",
     [] {
         Run r = Chip("atmega328p");
         r.clockHz = 1000000;
         r.files[0].image = Program(512, 3);
         r.chain = {Command{Op::Program, 0}};
         return r;
     }},
    {"StopDuringTheEesaveReadBeforeAnErase",
     "a stop while the EEPROM's fate is read from the fuse bytes keeps the erase from running",
     [] {
         Run r = Chip("atmega328p");
         Calibrated(r);
         Place(r.before.flash, 0, Program(600, 13));
         r.chain = {Command{Op::Erase}};
         r.fault = Fault::InterruptFuseRead;
         return r;
     }},
    {"RewriteWithoutTheProofStoppedInItsVerification",
     "--rewrite -s write flash stopped at its first flash read: the verification after the pages",
     [] {
         Run r = Chip("atmega8");
         r.clockHz = 7000000;
         Place(r.before.flash, 0, Program(600, 14));
         r.files[0].image = Program(512, 15);
         r.rewrite = true;
         r.noFast = true;
         r.chain = {Command{Op::WriteFlash, 0}};
         r.fault = Fault::InterruptFlashRead;
         return r;
     }},
    {"AFailedPageWaitBeforeTheEepromIsPutBack",
     "a call lost in a page's RDY/BSY wait: the EEPROM put back only once the page is written",
     [] {
         Run r = Chip("attiny84a");
         r.clockHz = 3000000;
         Calibrated(r);
         r.files[0].image = Program(448, 16);
         r.keepEeprom = true;
         r.chain = {Command{Op::WriteFlash, 0}};
         r.fault = Fault::FailCall;
         r.faultArg = 109; // the RDY/BSY poll of the fourth page
         return r;
     }},
    {"StopDuringProgramsComparison",
     "a stop during program's comparison leaves the chip untouched",
     [] {
         Run r = Chip("atmega328p");
         Calibrated(r);
         Place(r.before.flash, 0, Program(600, 4));
         r.files[0].image = Program(512, 5);
         r.chain = {Command{Op::Program, 0}};
         r.fault = Fault::InterruptFlashRead;
         return r;
     }},
    {"ProgramEepromIntoLock1Chip",
     "program into a Lock1 chip whose flash is unchanged refuses its EEPROM",
     [] {
         Run r = Chip("atmega328p");
         const Bytes flash = Program(300, 6);
         Place(r.before.flash, 0, flash);
         r.before.lock = 0xFE;
         r.files[2].image = flash;
         r.files[2].hasEeprom = true;
         r.files[2].eeprom = {1, 2, 3, 4};
         r.chain = {Command{Op::Program, 2}};
         return r;
     }},
    {"Atmega2560UpperSegment",
     "an ATmega2560 holding A and X is not taken for a file of A and A",
     [] {
         Run r = Chip("atmega2560");
         const Bytes a = Program(512, 7);
         Place(r.before.flash, 0, a);
         Place(r.before.flash, 131072, Program(512, 8));
         r.files[0].image.assign(131072 + 512, 0xFF);
         Place(r.files[0].image, 0, a);
         Place(r.files[0].image, 131072, a);
         r.chain = {Command{Op::WriteFlash, 0}};
         return r;
     }},
    {"FilePrefixOfTheChip",
     "a file that is a prefix of the chip's program is written, not taken as unchanged",
     [] {
         Run r = Chip("atmega16");
         const Bytes flash = Program(8000, 9);
         Place(r.before.flash, 0, flash);
         r.files[0].image.assign(flash.begin(), flash.begin() + 3000);
         r.chain = {Command{Op::WriteFlash, 0}, Command{Op::VerifyFlash, 0}};
         return r;
     }},
    {"ProgramElfEepromTooLarge",
     "program refuses an ELF file whose EEPROM is larger than the chip's before it changes anything",
     [] {
         Run r = Chip("atmega328p");
         Place(r.before.flash, 0, Program(300, 10));
         r.files[2].image = Program(256, 11);
         r.files[2].hasEeprom = true;
         r.files[2].eeprom = Program(1025, 12);
         r.chain = {Command{Op::Program, 2}};
         return r;
     }},
    {"StreamModeNotSet",
     "a bridge whose KQ417SetStream failed gets no KQ417StreamSPI4",
     [] {
         Run r = Chip("atmega644p");
         r.chain = {Command{Op::ReadFlash, 3}};
         r.fault = Fault::FailFrom;
         r.faultFunction = "KQ417SetStream";
         r.faultArg = 1;
         return r;
     }},
    {"ProofLastProbeValueByte",
     "a wrong answer byte in the stream proof's last probe keeps the data off the stream",
     [] {
         Run r = Chip("atmega328p");
         Calibrated(r);
         r.chain = {Command{Op::ReadEeprom, 4}};
         r.fault = Fault::StreamError;
         r.faultArg = 72; // the value byte of the last probe
         return r;
     }},
};

class RoadCases : public ::testing::TestWithParam<Case> {};

TEST_P(RoadCases, AgreeWithTheModel) {
    if (GetParam().open != nullptr && std::getenv("ROADS_OPEN") == nullptr)
        GTEST_SKIP() << "open fault: " << GetParam().open;
    const roads::Run run = GetParam().make();
    std::error_code ignored;
    std::filesystem::create_directories(kRoot, ignored);
    const std::string folder = kRoot + "/case-" + std::to_string(&GetParam() - kCases);
    std::filesystem::remove_all(folder, ignored);
    const roads::Result result = roads::Execute(run, Cli(), folder);
    std::filesystem::remove_all(folder, ignored);
    EXPECT_EQ(result.failure, "") << roads::Describe(run) << "\nstatus " << result.outcome.status
                                  << "\n--- err\n" << result.outcome.err;
}

INSTANTIATE_TEST_SUITE_P(Runs, RoadCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.id);
                         });

} // namespace
