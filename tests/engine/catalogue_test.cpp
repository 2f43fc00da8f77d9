// The MCU catalogue's rows against themselves and against the simulator's
// models, paired by name: a chip added to one and not the other, or added
// with other sizes, fails here.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "catalogue_pairs.h"
#include "config_bytes.h"
#include "mcu_catalogue_more.h"

namespace {

TEST(McuCatalogue, EveryModelHasItsSimulatedChipWithTheSameFacts) {
    std::set<std::string> paired;
    for (int32_t mcu = 1; mcu < kMcuCount; ++mcu) {
        const McuInfo& row = kMcuList[mcu];
        const kq417sim::ModelInfo* model = SimulatorModel(mcu);
        ASSERT_NE(model, nullptr) << row.name;
        paired.insert(model->name);
        EXPECT_EQ(model->family == kq417sim::Family::Avr, row.family == kFamilyAvr) << row.name;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(model->signature[i], row.signature[i]) << row.name << " byte " << i;
        EXPECT_EQ(model->flashBytes, row.flashBytes) << row.name;
        EXPECT_EQ(model->pageBytes, row.flashPageBytes) << row.name;
        EXPECT_EQ(model->eepromBytes, row.eepromBytes) << row.name;
        EXPECT_EQ(model->extMask != 0, row.extendedFuse) << row.name;
    }
    for (int32_t k = 0; k < kMcuMoreCount; ++k) {
        const McuInfo& row = kMcuMore[k];
        const kq417sim::ModelInfo* model = kq417sim::FindModel(SimulatorModelName(row));
        ASSERT_NE(model, nullptr) << row.name;
        paired.insert(model->name);
        EXPECT_EQ(model->family, kq417sim::Family::Avr) << row.name;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(model->signature[i], row.signature[i]) << row.name << " byte " << i;
        EXPECT_EQ(model->flashBytes, row.flashBytes) << row.name;
        EXPECT_EQ(model->pageBytes, row.flashPageBytes) << row.name;
        EXPECT_EQ(model->eepromBytes, row.eepromBytes) << row.name;
        EXPECT_EQ(model->eepromPageBytes, row.eepromPageBytes) << row.name;
        EXPECT_EQ(model->hasPoll, row.readyPoll) << row.name;
        EXPECT_EQ(model->flashWriteUs, row.flashWriteUs) << row.name;
        EXPECT_EQ(model->eepromWriteUs, row.eepromWriteUs) << row.name;
        EXPECT_EQ(model->eraseUs, row.eraseUs) << row.name;
        EXPECT_EQ(HasExtendedAddress(*model), NeedsExtendedAddress(row)) << row.name;
        // The bits the chip implements are the bits the row names.
        uint8_t named[kMegaByteCount] = {};
        uint8_t spien[kMegaByteCount] = {}, eesave[kMegaByteCount] = {};
        for (int byte = 0; byte < kMegaByteCount; ++byte)
            for (int bit = 0; bit < 8; ++bit)
                if (const char* name = FuseBitName(*row.fuses, byte, bit)) {
                    named[byte] = static_cast<uint8_t>(named[byte] | 1u << bit);
                    if (std::string(name) == "SPIEN") spien[byte] = static_cast<uint8_t>(1u << bit);
                    if (std::string(name) == "EESAVE")
                        eesave[byte] = static_cast<uint8_t>(1u << bit);
                }
        EXPECT_EQ(model->lockMask, named[kMegaLock]) << row.name;
        EXPECT_EQ(model->extMask, named[kMegaExtFuse]) << row.name;
        EXPECT_EQ(row.extendedFuse, named[kMegaExtFuse] != 0) << row.name;
        EXPECT_EQ(model->highMask, named[kMegaHighFuse]) << row.name;
        EXPECT_EQ(named[kMegaLowFuse], 0xFF) << row.name;
        EXPECT_EQ(model->spienHigh, spien[kMegaHighFuse]) << row.name;
        EXPECT_EQ(model->spienLow, spien[kMegaLowFuse]) << row.name;
        EXPECT_EQ(model->eesaveHigh, eesave[kMegaHighFuse]) << row.name;
        EXPECT_EQ(model->eesaveLow, eesave[kMegaLowFuse]) << row.name;
    }
    EXPECT_EQ(paired.size(), kq417sim::kModelCount); // no simulated chip without its row
}

TEST(McuCatalogue, FamiliesAndTheirRules) {
    EXPECT_EQ(SimulatorModel(kMcuAuto), nullptr);
    EXPECT_STREQ(kMcuList[kMcuAuto].name, "MEGA AUTO");
    EXPECT_STREQ(kMcuList[kMcuAt89S51].name, "AT89S51");
    EXPECT_STREQ(kMcuList[kMcuAt89S52].name, "AT89S52");
    for (int32_t mcu = -1; mcu <= kMcuCount; ++mcu) {
        const bool inList = mcu >= 0 && mcu < kMcuCount;
        const bool avr = inList && mcu <= kMcuLastAvr;
        EXPECT_EQ(IsAvrIndex(mcu), avr) << mcu;
        EXPECT_EQ(IsAvrModel(mcu), avr && mcu != kMcuAuto) << mcu;
        EXPECT_EQ(IsAt89Index(mcu), inList && !avr) << mcu;
        EXPECT_EQ(OffersEeprom(mcu), avr) << mcu;
        EXPECT_EQ(HasExtendedFuse(mcu), IsAvrModel(mcu) && kMcuList[mcu].extendedFuse) << mcu;
        if (IsAvrModel(mcu)) {
            EXPECT_GT(kMcuList[mcu].eepromBytes, 0u) << mcu;
            EXPECT_EQ(kMcuList[mcu].flashBytes % kMcuList[mcu].flashPageBytes, 0u) << mcu;
        }
        if (IsAt89Index(mcu)) {
            EXPECT_EQ(kMcuList[mcu].eepromBytes, 0u) << mcu;
        }
    }
}

TEST(McuCatalogue, FurtherRowsLeaveTheListAsItIs) {
    // Every ATmega row of the list, then every further row, each once and
    // with a signature of its own.
    ASSERT_EQ(kCliAvrModelCount, kMcuLastAvr + kMcuMoreCount);
    std::set<std::string> signatures;
    for (int32_t k = 0; k < kCliAvrModelCount; ++k) {
        const McuInfo* row = kCliAvrModels[k];
        EXPECT_EQ(row, k < kMcuLastAvr ? &kMcuList[k + 1] : &kMcuMore[k - kMcuLastAvr]);
        EXPECT_TRUE(
            signatures.insert(std::string(reinterpret_cast<const char*>(row->signature), 3)).second)
            << row->name;
        EXPECT_EQ(FindAvrBySignature(row->signature), row) << row->name;
        EXPECT_EQ(row->flashBytes % row->flashPageBytes, 0u) << row->name;
        if (k >= kMcuLastAvr) {
            EXPECT_EQ(MorvaneIndexOf(row), -1) << row->name;
        }
    }
    // The list's rows keep MORVANE's waits and byte-wise EEPROM writes.
    for (int32_t mcu = 0; mcu < kMcuCount; ++mcu) {
        EXPECT_EQ(kMcuList[mcu].fuses, nullptr) << mcu;
        EXPECT_EQ(kMcuList[mcu].eraseUs + kMcuList[mcu].eepromWriteUs, 0u) << mcu;
        EXPECT_EQ(kMcuList[mcu].eepromPageBytes, 0u) << mcu;
        EXPECT_EQ(MorvaneIndexOf(&kMcuList[mcu]), mcu);
    }
    const uint8_t mega328p[3] = {0x1E, 0x95, 0x0F};
    EXPECT_STREQ(FindAvrBySignature(mega328p)->name, "ATmega328P");
    const uint8_t unknown[3] = {0x1E, 0x95, 0x0E};
    EXPECT_EQ(FindAvrBySignature(unknown), nullptr);
}

TEST(McuCatalogue, UsualNamesFindTheirRows) {
    const struct {
        const char* name;
        const char* row; // nullptr: no row
    } kCases[] = {
        {"ATmega328P", "ATmega328P"},
        {"atmega328p", "ATmega328P"},
        {"m328p", "ATmega328P"},
        {"M328P", "ATmega328P"},
        {"m328", "ATmega328"},
        {"atmega328pb", "ATmega328PB"},
        {"ATmega48PA", "ATmega48P/PA"},
        {"m48p", "ATmega48P/PA"},
        {"atmega48p/pa", "ATmega48P/PA"},
        {"m644pa", "ATmega644P/PA"},
        {"m324pa", "ATmega324PA"},
        {"m324p", "ATmega324P"},
        {"atmega2560", "ATmega2560"},
        {"m32u4", "ATmega32U4"},
        {"ATtiny85", "ATtiny85"},
        {"t85", "ATtiny85"},
        {"t13a", "ATtiny13A"},
        {"attiny2313a", "ATtiny2313A"},
        {"MEGA16", "MEGA16"},
        {"mega16", "MEGA16"},
        {"ATmega16", "MEGA16"},
        {"ATmega16A", "MEGA16"},
        {"m8a", "MEGA8"},
        {"atmega32a", "MEGA32"},
        {"ATmega168", "MEGA168"},
        {"m168p", "ATmega168P/PA"},
        {"AT89S52", "AT89S52"},
        {"auto", "MEGA AUTO"},
        {"MEGA AUTO", "MEGA AUTO"},
        {"m328q", nullptr},
        {"atmega", nullptr},
        {"", nullptr},
        {"m48p/", nullptr},
        {"t13", nullptr},
    };
    for (const auto& c : kCases) {
        const McuInfo* row = FindMcuByName(c.name);
        if (c.row == nullptr) {
            EXPECT_EQ(row, nullptr) << c.name;
        } else {
            ASSERT_NE(row, nullptr) << c.name;
            EXPECT_STREQ(row->name, c.row) << c.name;
        }
    }
}

TEST(McuCatalogue, SignaturesAreUniqueWithinAFamily) {
    std::set<std::string> seen;
    for (int32_t mcu = 1; mcu < kMcuCount; ++mcu) {
        const McuInfo& row = kMcuList[mcu];
        EXPECT_EQ(row.signature[0], 0x1E) << row.name;
        const std::string key = std::to_string(row.family) + "/" +
                                std::to_string(row.signature[1]) + "/" +
                                std::to_string(row.signature[2]);
        EXPECT_TRUE(seen.insert(key).second) << row.name;
    }
}

} // namespace
