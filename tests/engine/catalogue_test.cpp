// The MCU catalogue's rows against themselves and against the simulator's
// models, paired by name: a chip added to one and not the other, or added
// with other sizes, fails here.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "catalogue_pairs.h"
#include "config_bytes.h"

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
