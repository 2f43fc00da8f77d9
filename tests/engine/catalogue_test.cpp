// The chip records against themselves and, field by field, against the
// simulator's models (written from the datasheets on their own), paired by
// name: a chip added to one and not the other, or added with other facts,
// fails here with each disagreement named.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue_pairs.h"
#include "config_bytes.h"
#include "fuse_layout.h"
#include "mcu_catalogue_more.h"

namespace {

using kq417sim::ModelInfo;

class Comparison {
  public:
    explicit Comparison(const McuInfo& row) : row_(row) {}
    template <typename A, typename B> void Same(const char* field, A record, B simulator) {
        if (static_cast<uint64_t>(record) == static_cast<uint64_t>(simulator)) return;
        std::ostringstream line;
        line << row_.name << ": " << field << ": record " << static_cast<uint64_t>(record)
             << ", simulator " << static_cast<uint64_t>(simulator);
        found.push_back(line.str());
    }
    void Holds(const char* rule, bool holds) {
        if (!holds) found.push_back(std::string(row_.name) + ": " + rule);
    }
    std::vector<std::string> found;

  private:
    const McuInfo& row_;
};

// The bits of `byte` that the record names, and the one named `name`.
uint8_t Named(const McuInfo& row, int byte, const char* name = nullptr) {
    uint8_t bits = 0;
    for (int bit = 0; bit < 8 && row.fuses; ++bit) {
        const char* named = FuseBitName(*row.fuses, byte, bit);
        if (named != nullptr && (name == nullptr || std::string(named) == name))
            bits = static_cast<uint8_t>(bits | 1u << bit);
    }
    return bits;
}

std::vector<std::string> Disagreements(const McuInfo& row, const ModelInfo& model) {
    Comparison c(row);
    const bool avr = row.family == kFamilyAvr;
    c.Same("family", avr, model.family == kq417sim::Family::Avr);
    for (int i = 0; i < 3; ++i)
        c.Same(i == 0   ? "signature 0"
               : i == 1 ? "signature 1"
                        : "signature 2",
               row.signature[i], model.signature[i]);
    c.Same("flash bytes", row.flashBytes, model.flashBytes);
    c.Same("flash page", row.flashPageBytes, model.pageBytes);
    c.Same("EEPROM bytes", row.eepromBytes, model.eepromBytes);
    c.Same("EEPROM page", row.eepromPageBytes, model.eepromPageBytes);
    c.Same("extended address", row.extendedAddress, kq417sim::HasExtendedAddress(model));
    const kq417sim::Timing timing = kq417sim::ModelTiming(model);
    if (!avr) {
        c.Same("chip erase us", row.times.eraseUs, timing.at89EraseUs);
        c.Holds("a fixed erase wait as long as the chip's erase",
                row.eraseWait.rule == kWaitFixed && row.eraseWait.us >= timing.at89EraseUs);
        return c.found;
    }
    c.Same("RDY/BSY", row.readyPoll, model.hasPoll);
    c.Same("tWD_FLASH", row.times.flashUs, timing.flashPageUs);
    c.Same("tWD_EEPROM", row.times.eepromUs, timing.eepromUs);
    c.Same("tWD_ERASE", row.times.eraseUs, timing.avrEraseUs);
    c.Same("tWD_FUSE", row.times.fuseUs, timing.fuseUs);
    // Each wait is one the chip allows: a poll it answers, a fixed pause no
    // shorter than its write, and RDY/BSY alone after a page where any other
    // access is forbidden.
    const struct {
        const char* name;
        WriteWait wait;
        uint32_t busyUs;
    } waits[] = {{"erase wait", row.eraseWait, timing.avrEraseUs},
                 {"EEPROM wait", row.eepromWait, timing.eepromUs},
                 {"fuse wait", row.configWait, timing.fuseUs}};
    for (const auto& w : waits) {
        c.Holds(w.name, w.wait.rule == kWaitReadyPoll
                            ? model.hasPoll
                            : w.wait.rule == kWaitFixed && w.wait.us >= w.busyUs);
    }
    c.Holds("page wait: RDY/BSY where the chip forbids other access, else a read-back",
            model.pageWriteExclusive ? row.pageWait.rule == kWaitReadyPoll && model.hasPoll
                                     : row.pageWait.rule == kWaitValuePoll);
    c.Holds("EEPROM pages written only where the chip has them",
            !row.eepromByPage || row.eepromPageBytes != 0);
    // The bits the chip implements are the bits the record names.
    c.Same("lock bits", Named(row, kMegaLock), model.lockMask);
    c.Same("extended fuse bits", Named(row, kMegaExtFuse), model.extMask);
    c.Same("high fuse bits", Named(row, kMegaHighFuse), model.highMask);
    c.Same("low fuse bits", Named(row, kMegaLowFuse), 0xFF);
    c.Same("SPIEN in the high byte", Named(row, kMegaHighFuse, "SPIEN"), model.spienHigh);
    c.Same("SPIEN in the low byte", Named(row, kMegaLowFuse, "SPIEN"), model.spienLow);
    c.Same("EESAVE in the high byte", Named(row, kMegaHighFuse, "EESAVE"), model.eesaveHigh);
    c.Same("EESAVE in the low byte", Named(row, kMegaLowFuse, "EESAVE"), model.eesaveLow);
    // As shipped, unimplemented bits reading 1.
    c.Same("shipped lock", row.shipped[kMegaLock], 0xFF);
    c.Same("shipped extended fuse", row.shipped[kMegaExtFuse],
           model.extMask ? static_cast<uint8_t>(model.extFuse | ~model.extMask) : 0xFF);
    c.Same("shipped high fuse", row.shipped[kMegaHighFuse],
           static_cast<uint8_t>(model.highFuse | ~model.highMask));
    c.Same("shipped low fuse", row.shipped[kMegaLowFuse], model.lowFuse);
    return c.found;
}

TEST(McuCatalogue, RecordsAndSimulatedChipsAgreeFieldByField) {
    std::set<std::string> paired;
    std::vector<std::string> found;
    auto compare = [&](const McuInfo& row, const ModelInfo* model) {
        if (model == nullptr) {
            found.push_back(std::string(row.name) + ": no simulated chip");
            return;
        }
        paired.insert(model->name);
        for (const std::string& line : Disagreements(row, *model))
            found.push_back(line);
    };
    for (int32_t mcu = 1; mcu < kMcuCount; ++mcu)
        compare(kMcuList[mcu], SimulatorModel(mcu));
    for (int32_t k = 0; k < kMcuMoreCount; ++k)
        compare(kMcuMore[k], kq417sim::FindModel(SimulatorModelName(kMcuMore[k])));
    std::string all;
    for (const std::string& line : found)
        all += line + "\n";
    EXPECT_TRUE(found.empty()) << all;
    EXPECT_EQ(paired.size(), kq417sim::kModelCount) << "a simulated chip without its record";
}

// The comparison names the field where a record and its chip part.
TEST(McuCatalogue, TheComparisonNamesEachDisagreement) {
    McuInfo row = *FindMcuByName("ATmega328P");
    const ModelInfo& model = *kq417sim::FindModel("atmega328p");
    EXPECT_TRUE(Disagreements(row, model).empty());
    row.eepromPageBytes = 8;
    row.times.eraseUs = 10500;
    row.pageWait = {kWaitValuePoll, 0};
    EXPECT_EQ(Disagreements(row, model),
              (std::vector<std::string>{
                  "ATmega328P: EEPROM page: record 8, simulator 4",
                  "ATmega328P: tWD_ERASE: record 10500, simulator 9000",
                  "ATmega328P: page wait: RDY/BSY where the chip forbids other access, else a "
                  "read-back"}));
    McuInfo mega8 = kMcuList[McuIndexOfListName("MEGA8")];
    mega8.eraseWait = {kWaitFixed, 5000}; // shorter than the chip's erase
    mega8.shipped[kMegaHighFuse] = 0x99;
    EXPECT_EQ(Disagreements(mega8, *SimulatorModel(McuIndexOfListName("MEGA8"))),
              (std::vector<std::string>{"MEGA8: erase wait",
                                        "MEGA8: shipped high fuse: record 153, simulator 217"}));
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
        EXPECT_EQ(row->extendedAddress, row->flashBytes > kFlashSegmentBytes) << row->name;
        EXPECT_NE(row->document, nullptr) << row->name;
        if (k >= kMcuLastAvr) {
            EXPECT_EQ(MorvaneIndexOf(row), -1) << row->name;
        }
    }
    // The list's ATmega rows keep MORVANE's waits and byte-wise EEPROM writes.
    for (int32_t mcu = 1; mcu <= kMcuLastAvr; ++mcu) {
        const McuInfo& row = kMcuList[mcu];
        EXPECT_EQ(row.eraseWait.rule, kWaitFixed) << mcu;
        EXPECT_EQ(row.eraseWait.us, 50000u) << mcu;
        EXPECT_EQ(row.pageWait.rule, kWaitValuePoll) << mcu;
        EXPECT_EQ(row.eepromWait.rule, kWaitFixed) << mcu;
        EXPECT_EQ(row.eepromWait.us, 20000u) << mcu;
        EXPECT_FALSE(row.eepromByPage) << mcu;
    }
    for (int32_t mcu = 0; mcu < kMcuCount; ++mcu) {
        EXPECT_EQ(kMcuList[mcu].configWait.rule, kWaitFixed) << mcu;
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
