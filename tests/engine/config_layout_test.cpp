// The configuration bit layout: which bit each box stands for, its caption per
// model, which boxes are enabled and take part in writing, and the bytes
// composed from the boxes.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config_bytes.h"
#include "config_controls.h"
#include "mcu_catalogue.h"
#include "mcu_catalogue_more.h"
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

// Every low fuse byte of every ATmega and ATtiny row, against clock tables
// written here from the datasheets' "Device Clocking Options Select" tables
// (not the engine's): a hazard exactly where the selected clock is out of the
// bridge's reach. Its slowest serial clock has phases of 4 us (125 kHz), and a
// chip below 12 MHz needs each phase longer than 2 of its cycles: it must run
// above 500 kHz. Tokens per CKSEL value: "X" external clock, "R" reserved,
// "P" external RC network, "W" 32.768 kHz crystal, "c<kHz>" a crystal or
// resonator range from its lower end, "<kHz>" an internal oscillator.
TEST(ConfigLayout, ClockHazardsPerModel) {
    using Clocks = std::vector<std::string>;
    const Clocks crystals = {"c400", "c400", "c900", "c900", "c3000", "c3000", "c8000", "c8000"};
    auto with = [&](Clocks low) {
        low.insert(low.end(), crystals.begin(), crystals.end());
        return low;
    };
    // ATmega8, 16, 32, 64, 128, 8515, 8535: crystal ranges from 0.4, 0.9, 3 MHz.
    const Clocks classic = {"X",    "1000", "2000", "4000", "8000", "P",    "P",    "P",
                            "P",    "W",    "c400", "c400", "c900", "c900", "c3000", "c3000"};
    const Clocks mega48 = with({"X", "R", "8000", "128", "W", "W", "c400", "c400"});
    const Clocks mega328pb = with({"X", "R", "8000", "128", "W", "W", "R", "R"});
    const Clocks mega32u4 = with({"X", "R", "8000", "R", "R", "R", "R", "R"});
    const Clocks tiny85 = with({"X", "16000", "8000", "1600", "128", "R", "W", "R"});
    const Clocks tiny84a = with({"X", "R", "8000", "R", "128", "R", "W", "R"});
    const Clocks tiny2313a = with({"X", "R", "4000", "R", "8000", "R", "128", "R"});
    const Clocks tiny13a = {"X", "4800", "9600", "128"};
    struct Family {
        const Clocks* clocks;
        uint8_t divider; // CKDIV8's bit in the low fuse byte; 0: none
    };
    const std::map<std::string, Family> rows = {
        {"MEGA8", {&classic, 0}},          {"MEGA16", {&classic, 0}},
        {"MEGA32", {&classic, 0}},         {"MEGA64", {&classic, 0}},
        {"MEGA128", {&classic, 0}},        {"MEGA8515", {&classic, 0}},
        {"MEGA8535", {&classic, 0}},       {"MEGA48", {&mega48, 0x80}},
        {"MEGA88", {&mega48, 0x80}},       {"MEGA168", {&mega48, 0x80}},
        {"ATmega48P/PA", {&mega48, 0x80}}, {"ATmega88P/PA", {&mega48, 0x80}},
        {"ATmega168P/PA", {&mega48, 0x80}}, {"ATmega328", {&mega48, 0x80}},
        {"ATmega328P", {&mega48, 0x80}},   {"ATmega328PB", {&mega328pb, 0x80}},
        {"ATmega164P/PA", {&mega48, 0x80}}, {"ATmega324P", {&mega48, 0x80}},
        {"ATmega324PA", {&mega48, 0x80}},  {"ATmega644P/PA", {&mega48, 0x80}},
        {"ATmega1284", {&mega48, 0x80}},   {"ATmega1284P", {&mega48, 0x80}},
        {"ATmega32U4", {&mega32u4, 0x80}}, {"ATmega16U4", {&mega32u4, 0x80}},
        {"ATmega640", {&mega48, 0x80}},
        {"ATmega1280", {&mega48, 0x80}},   {"ATmega2560", {&mega48, 0x80}},
        {"ATtiny13A", {&tiny13a, 0x10}},   {"ATtiny25", {&tiny85, 0x80}},
        {"ATtiny45", {&tiny85, 0x80}},     {"ATtiny85", {&tiny85, 0x80}},
        {"ATtiny24A", {&tiny84a, 0x80}},   {"ATtiny44A", {&tiny84a, 0x80}},
        {"ATtiny84A", {&tiny84a, 0x80}},   {"ATtiny2313A", {&tiny2313a, 0x80}},
        {"ATtiny4313", {&tiny2313a, 0x80}},
    };
    ASSERT_EQ(static_cast<int32_t>(rows.size()), kCliAvrModelCount);
    for (int32_t k = 0; k < kCliAvrModelCount; ++k) {
        const McuInfo& model = *kCliAvrModels[k];
        SCOPED_TRACE(model.name);
        const auto row = rows.find(model.name);
        ASSERT_NE(row, rows.end()) << "a model without its clock table row";
        const Clocks& clocks = *row->second.clocks;
        for (int low = 0; low < 256; ++low) {
            const std::string& token = clocks[low % clocks.size()];
            const bool divided = row->second.divider && (low & row->second.divider) == 0;
            uint8_t expected = 0;
            if (token == "X") {
                expected = kHazardExternalClock;
            } else if (token == "R" || token == "P") {
                expected = kHazardClockPart;
            } else if (token == "W") {
                expected = kHazardClockPart | kHazardSlowClock;
            } else {
                const bool crystal = token[0] == 'c';
                const unsigned long khz = std::stoul(token.substr(crystal ? 1 : 0));
                if (khz * 1000 / (divided ? 8 : 1) <= 500000)
                    expected = crystal ? kHazardSlowCrystal : kHazardSlowClock;
            }
            MegaConfig config{};
            std::memset(config.value, 0xFF, sizeof(config.value));
            config.value[kMegaLowFuse] = static_cast<uint8_t>(low);
            EXPECT_EQ(MegaConfigHazards(model, config), expected)
                << "low fuse 0x" << std::hex << low << ": " << token << (divided ? "/8" : "");
        }
    }
    MegaConfig erased{};
    std::memset(erased.value, 0xFF, sizeof(erased.value));
    EXPECT_EQ(MegaConfigHazards(kMcuList[kMcuAuto], erased), 0);
    EXPECT_EQ(MegaConfigHazards(kMcuList[kMcuAt89S51], erased), 0);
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
