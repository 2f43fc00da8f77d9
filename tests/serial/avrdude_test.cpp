// avrdude 7.1, a programmer of its own, proves the simulated serial targets:
// it writes, verifies and reads back an image through a pseudo-terminal, and
// the simulated memories must then hold exactly that image.
#include <gtest/gtest.h>

#include <memory>

#include "child_run.h"
#include "pty_line.h"
#include "stk500_target.h"
#include "updi_target.h"

namespace {

std::vector<unsigned char> Pattern(size_t count, uint32_t seed) {
    std::vector<unsigned char> data(count);
    for (size_t i = 0; i < count; i++) {
        seed = seed * 1103515245u + 12345u;
        data[i] = static_cast<unsigned char>(seed >> 16);
    }
    return data;
}

struct AvrdudeCase {
    const char* part;     // the simulator's row
    const char* avrdude;  // avrdude's -p
    const char* programmer;
    size_t flashBytes, eepromBytes;
};

void PrintTo(const AvrdudeCase& c, std::ostream* os) { *os << c.part; }

class AvrdudeOnPty : public ::testing::TestWithParam<AvrdudeCase> {};

TEST_P(AvrdudeOnPty, WritesVerifiesAndReadsTheImage) {
    const AvrdudeCase& c = GetParam();
    ScratchFolder folder(std::string("avrdude-") + c.part);
    const auto image = Pattern(c.flashBytes, 17);
    const auto eepromImage = Pattern(c.eepromBytes, 99);
    WriteWholeFile(folder.file("image.bin"), image);
    WriteWholeFile(folder.file("eeprom.bin"), eepromImage);

    std::unique_ptr<serialsim::SerialTarget> target;
    serialsim::UpdiTarget* updi = nullptr;
    serialsim::Stk500Target* boot = nullptr;
    if (const auto* part = serialsim::FindUpdiPart(c.part))
        target.reset(updi = new serialsim::UpdiTarget(*part));
    else
        target.reset(boot = new serialsim::Stk500Target(*serialsim::FindBootloaderPart(c.part)));
    std::vector<unsigned char> bootSection;
    if (boot != nullptr)
        bootSection.assign(boot->flash.end() - boot->part().bootBytes, boot->flash.end());

    serialsim::PtyLine line(*target);
    ASSERT_TRUE(line.ok());
    const ChildResult run = RunChild(
        {"avrdude", "-q", "-c", c.programmer, "-p", c.avrdude, "-P", line.path(), "-b", "115200",
         "-U", "flash:w:" + folder.file("image.bin") + ":r",
         "-U", "eeprom:w:" + folder.file("eeprom.bin") + ":r",
         "-U", "flash:r:" + folder.file("flash-back.bin") + ":r",
         "-U", "eeprom:r:" + folder.file("eeprom-back.bin") + ":r"},
        120000);
    ASSERT_FALSE(run.timedOut) << run.output;
    ASSERT_EQ(run.status, 0) << run.output;

    line.withTarget([&] {
        const std::vector<unsigned char>& flash = updi ? updi->flash : boot->flash;
        const std::vector<unsigned char>& eeprom = updi ? updi->eeprom : boot->eeprom;
        EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
        EXPECT_TRUE(std::equal(eepromImage.begin(), eepromImage.end(), eeprom.begin()));
        if (boot != nullptr) {
            EXPECT_TRUE(std::equal(bootSection.begin(), bootSection.end(),
                                   boot->flash.end() - boot->part().bootBytes));
            EXPECT_TRUE(boot->running()); // avrdude left the bootloader
        } else {
            EXPECT_EQ(updi->busyViolations(), 0u);
            EXPECT_EQ(updi->commandCollisions(), 0u);
        }
    });
    const auto flashBack = ReadWholeFile(folder.file("flash-back.bin"));
    const auto eepromBack = ReadWholeFile(folder.file("eeprom-back.bin"));
    ASSERT_GE(flashBack.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flashBack.begin()));
    ASSERT_GE(eepromBack.size(), eepromImage.size());
    EXPECT_TRUE(std::equal(eepromImage.begin(), eepromImage.end(), eepromBack.begin()));
}

// One part of each family, the page sizes 64, 128 and 512, an image that
// ends inside a page, the bootloader's 128-byte pages in two EEPROM pages, and
// the ATmega2560's STK500v2 bootloader past 128 KiB.
INSTANTIATE_TEST_SUITE_P(
    Parts, AvrdudeOnPty,
    ::testing::Values(AvrdudeCase{"attiny1614", "t1614", "serialupdi", 12288, 96},
                      AvrdudeCase{"attiny3217", "t3217", "serialupdi", 20000, 256},
                      AvrdudeCase{"attiny424", "t424", "serialupdi", 4096, 128},
                      AvrdudeCase{"attiny3224", "t3224", "serialupdi", 9000, 70},
                      AvrdudeCase{"atmega4809", "m4809", "serialupdi", 20000, 100},
                      AvrdudeCase{"atmega1609", "m1609", "serialupdi", 5000, 40},
                      AvrdudeCase{"avr128da48", "avr128da48", "serialupdi", 66000, 24},
                      AvrdudeCase{"avr32db48", "avr32db48", "serialupdi", 9000, 30},
                      AvrdudeCase{"avr64dd32", "avr64dd32", "serialupdi", 7000, 256},
                      AvrdudeCase{"atmega328p", "m328p", "arduino", 30720, 200},
                      AvrdudeCase{"atmega2560", "m2560", "wiring", 140000, 600}),
    [](const ::testing::TestParamInfo<AvrdudeCase>& info) { return std::string(info.param.part); });

} // namespace
