// What a production line needs of the simulator: chips seated on and taken off
// a bridge through the control file (the dump keeps the removed ones), and a
// bridge claimed by one process at a time.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "claim.h"
#include "sim_test_support.h"

namespace {

class Line : public SimTest {
  protected:
    static std::string Temp(const char* name) {
        return ::testing::TempDir() + "kq417sim_" + name + "_" + std::to_string(getpid());
    }
    static void Append(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::app) << text;
        const long long end = static_cast<long long>(std::ifstream(path, std::ios::ate).tellg());
        for (int k = 0; k < 400 && kq417sim::ReadControlReceipt(path) < end; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GE(kq417sim::ReadControlReceipt(path), end);
    }
    // Identification of the chip on bridge 0 as MEGA168.
    static EngineResult Identify() {
        g_deviceIndex = 0;
        g_mcuIndex = kMega168;
        return IdentifyMcu();
    }
};

TEST_F(Line, ChipsAreSeatedAndRemovedThroughTheControlFile) {
    const std::string control = Temp("seat") + ".txt";
    std::remove(control.c_str());
    Load("bridge 0\ncontrol " + control);
    ASSERT_TRUE(kq417sim::OpenForTest(0));
    EXPECT_EQ(Identify(), kResultNoAnswer) << "nothing seated";

    Append(control, "seat 0 atmega168\n");
    ASSERT_EQ(Identify(), kResultOk);
    Avr({0xC0, 0x00, 0x07, 0x42});
    SleepMs(4);
    Append(control, "remove 0\n");
    EXPECT_EQ(Identify(), kResultNoAnswer) << "taken out";
    Append(control, "seat 0 atmega168 lock 0xFC\nseat 0 atmega16\n"); // the second replaces it
    EXPECT_EQ(Identify(), kResultWrongModel);

    const kq417sim::Dump dump = kq417sim::CurrentDump();
    ASSERT_EQ(dump.removed.size(), 2u);
    EXPECT_EQ(dump.removed[0].model, "atmega168");
    EXPECT_EQ(dump.removed[0].memories.eeprom[7], 0x42);
    EXPECT_EQ(dump.removed[1].memories.eeprom[7], 0xFF) << "a fresh chip";
    EXPECT_EQ(dump.removed[1].memories.lock, 0xFC);
    ASSERT_NE(dump.Target(0), nullptr);
    EXPECT_EQ(dump.Target(0)->model, "atmega16");
    EXPECT_EQ(dump.Counter("eeprom-writes"), 1u) << "the removed chips' writes count";

    kq417sim::Dump back;
    std::string error;
    ASSERT_TRUE(kq417sim::ParseDump(kq417sim::FormatDump(dump), back, error)) << error;
    ASSERT_EQ(back.removed.size(), 2u);
    EXPECT_EQ(back.removed[0].memories.eeprom, dump.removed[0].memories.eeprom);
    EXPECT_EQ(back.targets.size(), 1u);
}

// The lock file stands for the claim of another process: held while the
// bridge is open, free after its close or unplug; a bridge claimed elsewhere
// opens, refuses its exclusive use and answers no call.
TEST_F(Line, AnOpenBridgeIsClaimed) {
    const std::string prefix = Temp("claims");
    const std::string lock = prefix + ".bridge1.lock";
    Load("claims " + prefix + "\nbridge 0\nbridge 1\ntarget atmega16");
    ASSERT_NE(KQ417OpenDevice(1), kKq417OpenFailed);
    EXPECT_EQ(kq417sim::TakeClaim(lock), kq417sim::kNoClaim) << "held while open";
    ASSERT_NE(KQ417OpenDevice(1), kKq417OpenFailed) << "this process opens it again";
    KQ417CloseDevice(1);
    kq417sim::ClaimHandle other = kq417sim::TakeClaim(lock);
    ASSERT_NE(other, kq417sim::kNoClaim) << "free after the close";
    EXPECT_NE(KQ417OpenDevice(1), kKq417OpenFailed) << "claimed elsewhere, but present";
    EXPECT_EQ(KQ417SetExclusive(1, 1), 0) << "its exclusive use refused";
    EXPECT_EQ(KQ417GetVerIC(1), 0u);
    KQ417CloseDevice(1);
    EXPECT_NE(KQ417OpenDevice(0), kKq417OpenFailed) << "another bridge";
    kq417sim::ReleaseClaim(other);
    ASSERT_NE(KQ417OpenDevice(1), kKq417OpenFailed);
    kq417sim::Unplug(1);
    other = kq417sim::TakeClaim(lock);
    EXPECT_NE(other, kq417sim::kNoClaim) << "free after an unplug";
    kq417sim::ReleaseClaim(other);
}

} // namespace
