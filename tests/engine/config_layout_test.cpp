// The configuration bit layout: which bit each box stands for, its caption per
// model, which boxes are enabled and take part in writing, and the bytes
// composed from the boxes.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "config_bytes.h"
#include "config_controls.h"
#include "mcu_catalogue.h"
#include "programming.h"

namespace {

const ConfigBox& Box(int32_t id) {
    for (const ConfigBox& box : kConfigBoxes)
        if (ConfigBoxControl(box) == id) return box;
    ADD_FAILURE() << "no box " << id;
    return kConfigBoxes[0];
}

TEST(ConfigLayout, EveryBoxStandsForOneBit) {
    std::set<int32_t> ids;
    std::set<std::pair<int, int>> bits;
    for (const ConfigBox& box : kConfigBoxes) {
        ids.insert(ConfigBoxControl(box));
        bits.insert({box.byte, box.bit});
        const int highest = box.byte == kMegaLock ? 5 : box.byte == kMegaExtFuse ? 2 : 7;
        EXPECT_LE(box.bit, highest) << ConfigBoxControl(box);
        EXPECT_EQ(box.writes, ConfigBoxControl(box) != 1024) << ConfigBoxControl(box);
    }
    EXPECT_EQ(ids.size(), 25u);
    EXPECT_EQ(*ids.begin(), 1016);
    EXPECT_EQ(*ids.rbegin(), 1040);
    EXPECT_EQ(bits.size(), 25u);
}

// The boxes whose template caption each model replaces, besides the three
// extended fuse boxes, which every model relabels.
TEST(ConfigLayout, CaptionsPerModel) {
    using Captions = std::map<int32_t, std::string>;
    const Captions mega16 = {{1022, "OCDEN"}, {1023, "JTAGEN"}};
    const Captions mega48 = {{1023, "DWEN"},    {1025, "WDTON"},   {1027, "BLEVEL2"},
                             {1028, "BLEVEL1"}, {1029, "BLEVEL0"}, {1031, "CKDIV8"},
                             {1032, "CKOUT"}};
    const Captions expected[kMcuLastAvr + 1] = {
        {},     {},     mega16, mega16, mega16, mega16, {{1022, "S8515C"}}, {{1022, "S8535C"}},
        mega48, mega48, mega48};
    const char* const ext[kMcuLastAvr + 1][3] = {// boxes 1030, 1039, 1040
                                                 {},
                                                 {"2", "1", "0"},
                                                 {"2", "1", "0"},
                                                 {"2", "1", "0"},
                                                 {"2", "M103C", "WDTON"},
                                                 {"2", "M103C", "WDTON"},
                                                 {"2", "1", "0"},
                                                 {"2", "1", "0"},
                                                 {"2", "1", "SPMEN"},
                                                 {"BTSZ1", "BTSZ0", "BTRST"},
                                                 {"BTSZ1", "BTSZ0", "BTRST"}};
    for (int32_t mcu = 1; mcu <= kMcuLastAvr; ++mcu) {
        SCOPED_TRACE(kMcuList[mcu].name);
        Captions relabelled;
        for (const ConfigBox& box : kConfigBoxes)
            if (box.byte != kMegaExtFuse && ConfigBoxRelabelled(box, mcu))
                relabelled[ConfigBoxControl(box)] = ConfigBoxCaption(box, mcu);
        EXPECT_EQ(relabelled, expected[mcu]);
        const int32_t extIds[3] = {1030, 1039, 1040};
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(ConfigBoxRelabelled(Box(extIds[i]), mcu));
            EXPECT_STREQ(ConfigBoxCaption(Box(extIds[i]), mcu), ext[mcu][i]);
        }
    }
    EXPECT_STREQ(ConfigBoxCaption(Box(1021), McuIndexOfListName("MEGA32")), "Lock1");
    EXPECT_STREQ(ConfigBoxCaption(Box(1038), McuIndexOfListName("MEGA88")), "CKSEL0");
}

// Check all and clear all cover the enabled boxes: every lock, high and low
// fuse box, and the extended fuse boxes that name a bit.
TEST(ConfigLayout, EnabledBoxesPerModel) {
    const std::set<int32_t> enabledExt[kMcuLastAvr + 1] = {{},
                                                           {},
                                                           {},
                                                           {},
                                                           {1039, 1040},
                                                           {1039, 1040},
                                                           {},
                                                           {},
                                                           {1040},
                                                           {1030, 1039, 1040},
                                                           {1030, 1039, 1040}};
    for (int32_t mcu = 1; mcu <= kMcuLastAvr; ++mcu) {
        SCOPED_TRACE(kMcuList[mcu].name);
        std::set<int32_t> ext;
        for (const ConfigBox& box : kConfigBoxes) {
            if (box.byte != kMegaExtFuse)
                EXPECT_TRUE(ConfigBoxEnabled(box, mcu)) << ConfigBoxControl(box);
            else if (ConfigBoxEnabled(box, mcu))
                ext.insert(ConfigBoxControl(box));
        }
        EXPECT_EQ(ext, enabledExt[mcu]);
        // Where a box is enabled the model's bytes include its byte.
        EXPECT_EQ(HasExtendedFuse(mcu), !ext.empty());
    }
}

TEST(ConfigLayout, BoxesShowProgrammedBitsChecked) {
    MegaConfig config{};
    config.value[kMegaLock] = 0xC0;
    config.value[kMegaHighFuse] = 0x7F; // bit 7 programmed, SPIEN (bit 5) not
    for (int32_t id = 1016; id <= 1021; ++id)
        EXPECT_TRUE(ConfigBoxChecked(Box(id), config)) << id;
    EXPECT_FALSE(ConfigBoxChecked(Box(1024), config));
    EXPECT_TRUE(ConfigBoxChecked(Box(1022), config));
    config.value[kMegaLock] = 0xFF;
    for (int32_t id = 1016; id <= 1021; ++id)
        EXPECT_FALSE(ConfigBoxChecked(Box(id), config)) << id;
}

TEST(ConfigLayout, ComposedBytes) {
    bool checked[kConfigBoxCount] = {};
    MegaConfig config = ComposeMegaConfig(checked);
    for (int byte = 0; byte < kMegaByteCount; ++byte) {
        EXPECT_EQ(config.value[byte], 0xFF);
        EXPECT_FALSE(config.read[byte]);
    }
    // All lock, high and low boxes (what check all does for MEGA8): SPIEN stays 1.
    for (int i = 0; i < kConfigBoxCount; ++i)
        checked[i] = kConfigBoxes[i].byte != kMegaExtFuse;
    config = ComposeMegaConfig(checked);
    EXPECT_EQ(config.value[kMegaLock], 0xC0);
    EXPECT_EQ(config.value[kMegaHighFuse], 0x20);
    EXPECT_EQ(config.value[kMegaLowFuse], 0x00);
    EXPECT_EQ(config.value[kMegaExtFuse], 0xFF);
    // MEGA48 with SPMEN alone checked in the extended row; a disabled box
    // checked by a read still takes part.
    for (int i = 0; i < kConfigBoxCount; ++i)
        checked[i] = ConfigBoxControl(kConfigBoxes[i]) == 1040;
    EXPECT_EQ(ComposeMegaConfig(checked).value[kMegaExtFuse], 0xFE);
    for (int i = 0; i < kConfigBoxCount; ++i)
        checked[i] = ConfigBoxControl(kConfigBoxes[i]) == 1030;
    EXPECT_EQ(ComposeMegaConfig(checked).value[kMegaExtFuse], 0xFB);
}

// The read-back proves the bits a write sets: per model, every bit of its
// layout that takes part in writing, and each of them alone is told.
TEST(ConfigLayout, ReadBackComparesTheBitsOfEveryModelsLayout) {
    const uint8_t ext[kMcuLastAvr + 1] = {0, 0, 0, 0, 0x03, 0x03, 0, 0, 0x01, 0x07, 0x07};
    for (int32_t mcu = 1; mcu <= kMcuLastAvr; ++mcu) {
        SCOPED_TRACE(kMcuList[mcu].name);
        const uint8_t expected[kMegaByteCount] = {0x3F, ext[mcu], 0xDF, 0xFF};
        MegaConfig written{};
        std::memset(written.value, 0xA5, sizeof(written.value));
        for (int byte = 0; byte < kMegaByteCount; ++byte) {
            const MegaByte b = static_cast<MegaByte>(byte);
            EXPECT_EQ(MegaVerifiedBits(mcu, b), expected[byte]) << byte;
            for (int bit = 0; bit < 8; ++bit) {
                MegaConfig back = written;
                std::memset(back.read, 1, sizeof(back.read));
                back.value[byte] = static_cast<uint8_t>(back.value[byte] ^ (1u << bit));
                uint8_t differing[kMegaByteCount];
                const bool verified = (expected[byte] >> bit) & 1;
                EXPECT_EQ(CompareMegaConfig(mcu, written, back, differing), !verified)
                    << byte << "." << bit;
                for (int other = 0; other < kMegaByteCount; ++other)
                    EXPECT_EQ(differing[other], other == byte && verified ? 1u << bit : 0u);
                back.read[byte] = false; // a byte not read back is not compared
                EXPECT_TRUE(CompareMegaConfig(mcu, written, back, differing));
            }
        }
    }
    MegaConfig any{};
    for (int32_t mcu : {kMcuAuto, kMcuAt89S51, kMcuAt89S52})
        for (int byte = 0; byte < kMegaByteCount; ++byte)
            EXPECT_EQ(MegaVerifiedBits(mcu, static_cast<MegaByte>(byte)), 0) << mcu;
    uint8_t differing[kMegaByteCount];
    any.read[kMegaLock] = true;
    any.value[kMegaLock] = 0x01;
    EXPECT_TRUE(CompareMegaConfig(kMcuAt89S51, MegaConfig{}, any, differing));
}

// The writes that cut a chip off: RSTDISBL and DWEN where the model has them,
// the external clock (CKSEL3..0 all programmed) on every model.
TEST(ConfigLayout, HazardsOfAWritePerModel) {
    constexpr uint8_t kReset = kHazardResetDisabled, kWire = kHazardDebugWire,
                      kClock = kHazardExternalClock;
    // Every box programmed (check all), per model.
    const uint8_t all[kMcuLastAvr + 1] = {0,
                                          kReset | kClock,
                                          kClock,
                                          kClock,
                                          kClock,
                                          kClock,
                                          kClock,
                                          kClock,
                                          kReset | kWire | kClock,
                                          kReset | kWire | kClock,
                                          kReset | kWire | kClock};
    for (int32_t mcu = 1; mcu <= kMcuLastAvr; ++mcu) {
        SCOPED_TRACE(kMcuList[mcu].name);
        MegaConfig config{};
        EXPECT_EQ(MegaConfigHazards(mcu, config), all[mcu]);
        std::memset(config.value, 0xFF, sizeof(config.value));
        EXPECT_EQ(MegaConfigHazards(mcu, config), 0);
        // Bit 7 and bit 6 of the high fuse alone; then every other bit and the other clocks.
        config.value[kMegaHighFuse] = 0x7F;
        EXPECT_EQ(MegaConfigHazards(mcu, config), all[mcu] & kReset);
        config.value[kMegaHighFuse] = 0xBF;
        EXPECT_EQ(MegaConfigHazards(mcu, config), all[mcu] & kWire);
        config.value[kMegaHighFuse] = 0x00;
        config.value[kMegaLowFuse] = 0xF0;
        EXPECT_EQ(MegaConfigHazards(mcu, config), all[mcu]);
        config.value[kMegaHighFuse] = 0xC0;
        // Clocks that every model runs on fast enough without a further part.
        for (uint8_t low : {0x02, 0x0E, 0x62, 0xE2, 0xFE, 0xFF}) {
            config.value[kMegaLowFuse] = low;
            EXPECT_EQ(MegaConfigHazards(mcu, config), 0) << static_cast<int>(low);
        }
    }
    EXPECT_EQ(MegaConfigHazards(kMcuAt89S52, MegaConfig{}), 0);
}

// The clock a low fuse byte selects, against each model's clock source table:
// too slow for the bridge's bit-banged serial clock (500 kHz or less, CKDIV8
// included), or a source that needs a part a board may lack.
TEST(ConfigLayout, ClockHazardsPerModel) {
    constexpr uint8_t kExt = kHazardExternalClock, kSlow = kHazardSlowClock,
                      kPart = kHazardClockPart;
    struct Row {
        uint8_t low;
        const char* source; // classic models / models with CKDIV8
        uint8_t classic;    // MEGA8, 16, 32, 64, 128, 8515, 8535
        uint8_t divided;    // MEGA48, 88, 168: bit 7 is CKDIV8
    };
    const Row rows[] = {
        {0x00, "external clock / external clock, CKDIV8", kExt, kExt},
        {0xE1, "1 MHz RC / reserved", 0, kPart},
        {0x62, "2 MHz RC / 8 MHz RC, CKDIV8: 1 MHz", 0, 0},
        {0x63, "4 MHz RC / 128 kHz, CKDIV8: 16 kHz", 0, kSlow},
        {0xE3, "4 MHz RC / 128 kHz", 0, kSlow},
        {0x64, "8 MHz RC / 32 kHz crystal, CKDIV8", 0, kPart | kSlow},
        {0xE5, "external RC to 0.9 MHz / 32 kHz crystal", kPart, kPart | kSlow},
        {0x66, "external RC / full swing crystal to 20 MHz, CKDIV8", kPart, 0},
        {0xE8, "external RC to 12 MHz / crystal to 0.9 MHz", kPart, 0},
        {0xE9, "32 kHz crystal / crystal to 0.9 MHz", kPart | kSlow, 0},
        {0x69, "32 kHz crystal / crystal to 0.9 MHz, CKDIV8", kPart | kSlow, kSlow},
        {0x6B, "crystal to 0.9 MHz / crystal to 3 MHz, CKDIV8", 0, kSlow},
        {0x6D, "crystal to 3 MHz / crystal to 8 MHz, CKDIV8", 0, 0},
    };
    const std::map<std::string, bool> models = {
        {"MEGA8", false},   {"MEGA16", false},   {"MEGA32", false},   {"MEGA64", false},
        {"MEGA128", false}, {"MEGA8515", false}, {"MEGA8535", false}, {"MEGA48", true},
        {"MEGA88", true},   {"MEGA168", true}};
    for (int32_t mcu = 1; mcu <= kMcuLastAvr; ++mcu) {
        SCOPED_TRACE(kMcuList[mcu].name);
        const auto model = models.find(kMcuList[mcu].name);
        ASSERT_NE(model, models.end()) << "a model without its clock table row";
        for (const Row& row : rows) {
            SCOPED_TRACE(row.source);
            MegaConfig config{};
            std::memset(config.value, 0xFF, sizeof(config.value));
            config.value[kMegaLowFuse] = row.low;
            EXPECT_EQ(MegaConfigHazards(mcu, config), model->second ? row.divided : row.classic);
        }
    }
}

// The buttons in lock-mode order under consecutive identifiers (the dialog
// checks one of the range), each caption naming exactly the lock bits that its
// mode programs: mode m programs LB1 to LBm.
TEST(ConfigLayout, At89LockButtonsInModeOrderNameTheirLockBits) {
    for (int32_t mode = 0; mode < kAt89LockModeCount; ++mode) {
        const At89LockButton& button = kAt89LockButtons[mode];
        SCOPED_TRACE(button.caption);
        EXPECT_EQ(LockModeControl(mode), LockModeControl(0) + mode);
        for (int bit = 1; bit <= 3; ++bit) {
            const std::string name = "LB" + std::to_string(bit);
            EXPECT_EQ(std::strstr(button.caption, name.c_str()) != nullptr, bit <= mode) << name;
        }
        EXPECT_EQ(std::strstr(button.caption, "No Lock") != nullptr, mode == 0);
    }
}

TEST(CountBits, CountsOneBits) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 0}, {1, 1}, {31, 5}, {63, 6}, {127, 7}, {0x80000001, 2}, {0xFFFFFFFF, 32}};
    for (const auto& c : cases)
        EXPECT_EQ(CountBits(c.first), c.second) << c.first;
}

} // namespace
